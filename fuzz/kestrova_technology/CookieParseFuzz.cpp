// The cookie header parser on arbitrary text. Checks: a well-formed header
// ("name=value", bare "name", nameless "=value" and quoted values joined by
// "; ", after an optional "$Version=1" item) is written back exactly as it
// came, also once the agent's own cookie is added behind it; and whatever is
// written reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "technology/ws/CookieCollection.h"

namespace {

// One cookie of a well-formed header: no separator inside, no leading space
// or '$', and a value that is either plain or one whole quoted run.
bool isWellFormedCookie(const std::string& cookie) {
    if (cookie.empty() || cookie[0] == ' ' || cookie[0] == '$') return false;
    if (cookie.find_first_of(std::string(";,\0", 3)) != std::string::npos) return false;
    const std::string::size_type equals = cookie.find('=');
    if (equals == std::string::npos) return true;
    const std::string value = cookie.substr(equals + 1);
    if (value.empty() || value[0] != '"') return true;
    return value.size() >= 2 && value.find('"', 1) == value.size() - 1;
}

// Cookies as above, after an optional '$' item ("$Version=1") that the
// header keeps raw in front of them.
bool isWellFormedHeader(const std::string& header) {
    std::string::size_type start = 0;
    if (!header.empty() && header[0] == '$') {
        const std::string::size_type end = header.find("; ");
        if (header.substr(0, end).find_first_of(std::string(";,\0", 3)) != std::string::npos) return false;
        if (end == std::string::npos) return true;
        start = end + 2;
    }
    for (;;) {
        const std::string::size_type end = header.find("; ", start);
        if (!isWellFormedCookie(header.substr(start, end == std::string::npos ? end : end - start))) return false;
        if (end == std::string::npos) return true;
        start = end + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using technology::ws::CookieCollection;
    const std::string header(reinterpret_cast<const char*>(data), size);
    CookieCollection cookies = CookieCollection::parse(header);
    const std::string once = cookies.toHeaderValue();
    if (CookieCollection::parse(once).toHeaderValue() != once) abort();
    if (!isWellFormedHeader(header)) return 0;
    if (once != header) abort();
    if (cookies.contains("qvCookie")) return 0;
    cookies.setValue("qvCookie", "v");
    if (cookies.toHeaderValue() != header + "; qvCookie=v") abort();
    return 0;
}

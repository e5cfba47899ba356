// Public-suffix rules and hosts from arbitrary bytes: a cookie domain is
// always empty or the host (lower-cased) itself or one of its suffixes after a
// dot, made of letters, digits, '.' and '-' only.
// Input: the rules text, a NUL byte, then hosts separated by '\n'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "technology/ws/config/ToplevelDomainRegistry.h"
#include "util/AsciiCase.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t separator = input.find('\0');
    const std::string rules = input.substr(0, separator);
    const std::string hosts = separator == std::string::npos ? rules : input.substr(separator + 1);
    technology::ws::config::ToplevelDomainRegistry registry;
    // Every rule line also stands in as its own punycode form's key.
    std::map<std::string, std::string> punycode;
    if (!rules.empty()) punycode[rules.substr(0, rules.find('\n'))] = "xn--" + rules.substr(0, 8);
    registry.load(rules, punycode);
    std::size_t start = 0;
    while (start <= hosts.size()) {
        std::size_t end = hosts.find('\n', start);
        if (end == std::string::npos) end = hosts.size();
        const std::string host = hosts.substr(start, end - start);
        start = end + 1;
        const std::string domain = registry.getCookieDomain(host);
        if (domain.empty()) continue;
        const std::string lowered = util::asciiToLower(host);
        if (domain.size() > lowered.size()) std::abort();
        const std::size_t at = lowered.size() - domain.size();
        if (lowered.compare(at, std::string::npos, domain) != 0 || (at != 0 && lowered[at - 1] != '.')) std::abort();
        for (char c : domain) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
            if (!plain) std::abort();
        }
    }
    return 0;
}

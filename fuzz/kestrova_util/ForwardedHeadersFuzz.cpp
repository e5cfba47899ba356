// Forwarded, X-Forwarded-For and remote-address parsing of arbitrary bytes:
// what parses, written again in the header's own form (addresses printed by
// inet_ntop, ports kept), parses to the same addresses and ports in the same
// order; the texts the element helpers take from a value are pieces of it
// (in lower case where they read it so).
#include <arpa/inet.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/ForwardedHeaders.h"

namespace {

enum class Form { REMOTE, LIST, FORWARDED };

// The node text of a container: its first address (bracketed when IPv6 and a
// port follows or the form is Forwarded), then ":port" when it has one.
std::string nodeOf(const util::IpContainer& container, Form form) {
    if (container.getAddresses().empty()) return "unknown";
    const util::IpContainer::Address& address = container.getAddresses().front();
    char printed[INET6_ADDRSTRLEN];
    const bool v6 = address.getType() == util::IpContainer::Address::IPv6;
    if (::inet_ntop(v6 ? AF_INET6 : AF_INET, address.getBytes(), printed, sizeof printed) == nullptr) std::abort();
    std::string node = printed;
    if (v6 && (container.getPort() >= 0 || form == Form::FORWARDED)) node = "[" + node + "]";
    if (container.getPort() >= 0) node += ":" + std::to_string(container.getPort());
    return form == Form::FORWARDED ? "for=\"" + node + "\"" : node;
}

bool sameNodes(const std::vector<util::IpContainer>& first, const std::vector<util::IpContainer>& second) {
    if (first.size() != second.size()) return false;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i].getPort() != second[i].getPort()) return false;
        const bool firstEmpty = first[i].getAddresses().empty();
        if (firstEmpty != second[i].getAddresses().empty()) return false;
        if (!firstEmpty && !(first[i].getAddresses().front() == second[i].getAddresses().front())) return false;
    }
    return true;
}

bool parse(Form form, const char* text, std::size_t size, std::vector<util::IpContainer>& output) {
    const util::EncodedTextView view(util::ccsid::CCSID_UTF8, text, size);
    if (form == Form::REMOTE) {
        util::IpContainer container;
        if (!util::parseHTTPHeaderRemoteAddress(view, container)) return false;
        output.assign(1, container);
        return true;
    }
    return form == Form::LIST ? util::parseHTTPHeaderXForwardedFor(view, output)
                              : util::parseHTTPHeaderForwarded(view, output);
}

void checkRoundTrip(Form form, const std::vector<char>& bytes) {
    std::vector<util::IpContainer> parsed;
    if (!parse(form, bytes.data(), bytes.size(), parsed)) return;
    // A remote address always names one.
    if (form == Form::REMOTE && parsed.front().getAddresses().empty()) std::abort();
    std::string written;
    for (const util::IpContainer& container : parsed) {
        if (!written.empty()) written += ", ";
        written += nodeOf(container, form);
    }
    std::vector<util::IpContainer> again;
    if (!parse(form, written.data(), written.size(), again) || !sameNodes(parsed, again)) std::abort();
}

bool isPieceOf(const std::string& piece, const std::string& text) { return text.find(piece) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input, so that reads past the view are caught.
    const std::vector<char> bytes(data, data + size);
    for (Form form : {Form::REMOTE, Form::LIST, Form::FORWARDED}) checkRoundTrip(form, bytes);
    const std::string text(bytes.begin(), bytes.end());
    // The element helpers read the value in lower case.
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!isPieceOf(util::forwarded::getForwardedFor(text), lower) ||
        !isPieceOf(util::forwarded::unquotes(text), text) || !isPieceOf(util::forwarded::parseForValue(text), lower)) {
        std::abort();
    }
    return 0;
}

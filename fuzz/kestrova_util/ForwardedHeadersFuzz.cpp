// Forwarded, X-Forwarded-For and remote-address parsing of arbitrary bytes: the
// address texts taken from a value are never longer than it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/ForwardedHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input, so that reads past the view are caught.
    std::vector<char> bytes(data, data + size);
    const util::EncodedTextView view(util::ccsid::CCSID_UTF8, bytes.data(), bytes.size());
    util::IpContainer container;
    util::parseHTTPHeaderRemoteAddress(view, container);
    std::vector<util::IpContainer> output;
    util::parseHTTPHeaderXForwardedFor(view, output);
    util::parseHTTPHeaderForwarded(view, output);
    const std::string text(bytes.begin(), bytes.end());
    if (util::forwarded::getForwardedFor(text).size() > text.size() ||
        util::forwarded::unquotes(text).size() > text.size() ||
        util::forwarded::parseForValue(text).size() > text.size()) {
        std::abort();
    }
    return 0;
}

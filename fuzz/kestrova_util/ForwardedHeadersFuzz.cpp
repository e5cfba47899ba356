// Forwarded, X-Forwarded-For and remote-address parsing of arbitrary bytes.
#include <cstddef>
#include <cstdint>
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
    util::forwarded::getForwardedFor(text);
    util::forwarded::unquotes(text);
    return 0;
}

// The request-state header and the incoming tag of arbitrary requests: a
// malformed depth of this agent's state is the only failure; the tag is
// empty at the depth limit, otherwise a printable text of at most 256 bytes
// that the request carried; a mobile tag's server id is never negative.
// Input: three texts separated by NUL bytes: the request state, the cookie
// header and the tagging header.
#include <boost/lexical_cast.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../../technology/test/TestRequestContext.h"
#include "technology/ws/RequestStateHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string parts[3];
    size_t begin = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t end = i < 2 ? input.find('\0', begin) : std::string::npos;
        parts[i] = input.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    technologytest::TestRequestContext request;
    if (!parts[0].empty()) request.requestHeaders.emplace_back("X-corvaLine-RequestState", parts[0]);
    if (!parts[1].empty()) request.requestHeaders.emplace_back("Cookie", parts[1]);
    if (!parts[2].empty()) request.requestHeaders.emplace_back("X-corvaLine", parts[2]);
    try {
        technology::ws::RequestStateHeader header(0x1a2b, &request);
        const std::string tag = header.readIncomingTag();
        if (header.isPathDepthExhausted() && !tag.empty()) abort();
        if (tag.size() > technology::ws::RequestStateHeader::maxTagLength) abort();
        for (unsigned char c : tag) {
            if (c < 0x20 || c == 0x7f) abort();
        }
        if (technology::ws::getServerIdFromMobileTag(tag) < 0) abort();
    } catch (const boost::bad_lexical_cast&) {
        // A malformed depth of this agent's state.
    }
    return 0;
}

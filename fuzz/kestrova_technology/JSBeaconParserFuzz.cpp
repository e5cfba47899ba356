// The beacon parser on arbitrary bytes (the signal, then the suffix after the
// first NUL), in both forms: it never fails, parsing again gives the same
// results, a server id is only read from an "svrid" item (which may span the
// signal and the suffix), and an application or session cookie is only
// recorded together with its flag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BeaconParserFields.h"
#include "uem/JSBeaconParser.h"

using beaconfuzz::parsedFields;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string signal = input.substr(0, split);
    const std::string suffix = split == std::string::npos ? std::string() : input.substr(split + 1);
    uem::JSBeaconParser parser("qvCookie", "qvLatC");
    parser.parse(nullptr, signal, suffix);
    const std::string first = parsedFields(parser);
    parser.parse(nullptr, signal, suffix);
    if (parsedFields(parser) != first) abort();
    // The classic form reads the signal and suffix as one text.
    if (parser.getServerId() != 0 && (signal + suffix).find("svrid") == std::string::npos) abort();
    if (!parser.getApp().empty() && !parser.hasApp()) abort();
    if (!parser.getSessionCookie().empty() && !parser.hasSessionCookie()) abort();
    return 0;
}

// What the beacon parser read, for the fuzz targets that parse twice and
// compare. Fuzz-only.
#pragma once

#include <string>

#include "uem/JSBeaconParser.h"

namespace beaconfuzz {

// One read field a line, then '+' or '-' for whether the session cookie and
// the application were there.
inline std::string parsedFields(const uem::JSBeaconParser& parser) {
    return std::to_string(parser.getServerId()) + '\n' + parser.getSessionCookie() + '\n' + parser.getLatencyCookie() +
           '\n' + parser.getReferer() + '\n' + parser.getVisitId() + '\n' + parser.getApp() + '\n' +
           (parser.hasSessionCookie() ? '+' : '-') + (parser.hasApp() ? '+' : '-');
}

}  // namespace beaconfuzz

// Why a request's application was chosen and from which request data: the
// choice reason, the header, host and port the detection looked at, and the
// explicit pattern that matched. A plain value.
#pragma once

#include <cstdint>
#include <string>

#include "util/UrlPattern.h"

namespace uem {

struct AppDetectionInfo {
    enum Reason : std::int32_t {
        NOTHING_MATCHED = 0,
        FROM_HOST = 1,
        URL_PATTERN = 2,
        MOBILE_ADK_COOKIE = 3,
        APPLICATION_HEADER = 4,
        NAMED_BY_REQUEST = 6
    };

    std::int32_t reason = NOTHING_MATCHED;
    std::string detectionHeader;
    std::string host;
    std::int32_t port = 0;
    // The explicit pattern that matched (reason URL_PATTERN); the default
    // pattern otherwise.
    util::UrlPattern matchedPattern;
    // Where a special request's referer came from: 0 nowhere, 1 a beacon
    // parameter, 2 a request header.
    std::int32_t refererKind = 0;
};

}  // namespace uem

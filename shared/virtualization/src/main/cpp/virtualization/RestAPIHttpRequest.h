// The metadata requests over libcurl: GET only, 1000 ms connect and total
// time-outs, no proxy (not even from the environment), no redirects, bodies
// capped at MAX_METADATA_BODY_SIZE; no peer verification unless a CA file is
// given (the Kubernetes API). One thread at a time.
#pragma once

#include <cstddef>
#include <string>

#include "util/http.h"
#include "virtualization/RestAPI.h"

namespace util {
class DebugLog;
}

namespace virtualization {

// Metadata answers are small; a larger body fails the request.
constexpr std::size_t MAX_METADATA_BODY_SIZE = 1024 * 1024;

class RestAPIHttpRequest : public RestAPI {
public:
    // debugLog may be null; libcurl's trace goes to its log only while its
    // debug switch is on and the log admits debug lines.
    explicit RestAPIHttpRequest(const util::DebugLog* debugLog);
    // TLS peers are verified against the certificates of caFile (PEM) alone.
    RestAPIHttpRequest(const util::DebugLog* debugLog, const std::string& caFile);

    RestResult execute(const std::string& header, const std::string& url) override;

private:
    util::http::HttpRequest request_;
};

}  // namespace virtualization

/*
 * Sends metadata requests through one request object that the constructor sets up and each execute
 * call reuses, changing the URL and, when one is given, the header. The response is copied into a
 * RestResult.
 */
#include "virtualization/RestAPIHttpRequest.h"

#include "util/DebugLog.h"

namespace virtualization {

namespace {
constexpr int64_t TIMEOUT_MICROSECONDS = 1000000;
}

RestAPIHttpRequest::RestAPIHttpRequest(const util::DebugLog* debugLog) {
    request_.setMethod(util::http::GET)
        .setTimeout(TIMEOUT_MICROSECONDS)
        .setConnectTimeout(TIMEOUT_MICROSECONDS)
        .setProxy("")
        .setVerifyPeer(false)
        .setMaxBodySize(MAX_METADATA_BODY_SIZE);
    // Decided once, at construction: a debug switch turned on later does not start the trace for
    // this object.
    if (debugLog != nullptr && debugLog->isLoggable(util::Log::LOG_DEBUG)) {
        request_.setDebugLog(debugLog->getLog());
    }
}

RestAPIHttpRequest::RestAPIHttpRequest(const util::DebugLog* debugLog, const std::string& caFile)
    : RestAPIHttpRequest(debugLog) {
    request_.setCaFile(caFile);
}

RestResult RestAPIHttpRequest::execute(const std::string& header, const std::string& url) {
    request_.setUrl(url);
    if (!header.empty()) request_.setHeaders({header});
    util::http::HttpResponse response = request_.execute();
    RestResult result;
    result.statusCode = response.getStatusCode();
    // Copied by length, so NUL bytes stay in the body.
    result.body.assign(reinterpret_cast<const char*>(response.getBody()), response.getBodySize());
    result.contentType = response.getContentType();
    return result;
}

}  // namespace virtualization

/*
 * Forwards libcurl's process-wide start-up and clean-up to util::http, and turns a start-up result
 * other than CURLE_OK into an exception carrying libcurl's text and the code.
 */
#include "agent/CurlGlobal.h"

#include <curl/curl.h>

#include <string>

#include "util/CurlException.h"
#include "util/http.h"

namespace agent {

void curlGlobalInit() {
    const int code = util::http::globalInit();
    if (code != CURLE_OK) {
        throw util::CurlException(
            std::string("curl_global_init failed: ") + curl_easy_strerror(static_cast<CURLcode>(code)), code);
    }
}

void curlGlobalCleanup() { util::http::globalCleanup(); }

bool isCurlGlobalInitialized() { return util::http::isGloballyInitialized(); }

}  // namespace agent

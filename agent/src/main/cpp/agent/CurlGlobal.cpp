#include "agent/CurlGlobal.h"

#include <curl/curl.h>

#include <string>

#include "util/CurlException.h"

namespace agent {

namespace {

// OpenSSL 1.1 and later lock for themselves; the static and dynamic locking
// callbacks of older versions are not needed, so this flag alone marks the
// initialisation.
bool initialized = false;

}  // namespace

void curlGlobalInit() {
    if (initialized) return;
    const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK) {
        throw util::CurlException(std::string("curl_global_init failed: ") + curl_easy_strerror(code),
                                  static_cast<int>(code));
    }
    initialized = true;
}

void curlGlobalCleanup() {
    if (!initialized) return;
    initialized = false;
    curl_global_cleanup();
}

bool isCurlGlobalInitialized() { return initialized; }

}  // namespace agent

// Which server URLs answer: probes candidates in parallel with short HEAD
// requests over libcurl's multi interface. Stateless; runs on the calling
// thread, any thread may call it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/FlagRegistry.h"

namespace util {

class Log;

class UrlAvailability {
public:
    // 0 a 2xx answer, 1 no answer or another status, 2 the certificate check failed.
    enum Status : int32_t { AVAILABLE = 0, NOT_AVAILABLE = 1, CERTIFICATE_FAILED = 2 };

    struct Result {
        int32_t status = AVAILABLE;
        // libcurl's error text for the URL; empty when there is none.
        std::string message;
    };

    // The transport settings a probe uses; the dispatcher keeps one and may
    // replace caFile by the fallback file.
    struct ProbeSettings {
        std::string proxy;
        std::string caFile;
        FlagRegistry::BoolHandle debugHttp;
        Log* log = nullptr;
    };

    // One result per candidate URL that finished (a URL listed twice gives one).
    // Throws TransportException "unable to initialize cURL", CurlException and
    // CurlmException for failing libcurl calls.
    static std::map<std::string, Result> probeUrls(const ProbeSettings& settings,
                                                   const std::vector<std::string>& candidates, int64_t timeoutMicros);
};

}  // namespace util

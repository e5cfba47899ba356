/*
 * Sends a HEAD request to the candidate URLs in parallel and sorts the outcomes into available,
 * not available and certificate refused. A probe ties an easy handle to its URL text and error
 * buffer, and travels through libcurl as the handle's private pointer, so a finished transfer can
 * be matched to its candidate. The calling thread puts the probes on one multi handle, drives them
 * until none is running and only then reads the results.
 */
#include "util/UrlAvailability.h"

#include <curl/curl.h>

#include <list>
#include <memory>

#include "agent/Configuration.h"
#include "util/CurlException.h"
#include "util/CurlmException.h"
#include "util/HttpTransport.h"
#include "util/TransportException.h"

namespace util {

namespace {

// One probe handle with its error buffer; the URL text is the caller's.
struct AutoCurlEasy {
    explicit AutoCurlEasy(const char* candidate) : url(candidate), handle(curl_easy_init()) { errorBuffer[0] = '\0'; }
    ~AutoCurlEasy() {
        if (handle != nullptr) curl_easy_cleanup(handle);
    }
    // libcurl holds the addresses of errorBuffer and of the probe itself, so a probe has to stay
    // where it was built; a copy would also clean up the handle twice.
    AutoCurlEasy(const AutoCurlEasy&) = delete;
    AutoCurlEasy& operator=(const AutoCurlEasy&) = delete;

    const char* url;
    CURL* handle;
    char errorBuffer[CURL_ERROR_SIZE];
};

struct MultiHandle {
    MultiHandle() : handle(curl_multi_init()) {}
    ~MultiHandle() {
        if (handle != nullptr) curl_multi_cleanup(handle);
    }
    MultiHandle(const MultiHandle&) = delete;
    MultiHandle& operator=(const MultiHandle&) = delete;
    CURLM* handle;
};

template <class T>
void setProbeOption(AutoCurlEasy& probe, CURLoption option, T value, const char* what) {
    const CURLcode code = curl_easy_setopt(probe.handle, option, value);
    if (code != CURLE_OK) {
        // The buffer starts out empty, so a first byte other than zero means libcurl wrote a text
        // more specific than the generic one for the code.
        const std::string detail = probe.errorBuffer[0] != '\0' ? probe.errorBuffer : curl_easy_strerror(code);
        throw CurlException(std::string(what) + ": " + detail, code);
    }
}

void checkMulti(CURLMcode code, const char* what) {
    if (code != CURLM_OK) {
        throw CurlmException(std::string(what) + ": " + curl_multi_strerror(code), code);
    }
}

}  // namespace

std::map<std::string, UrlAvailability::Result> UrlAvailability::probeUrls(const ProbeSettings& settings,
                                                                          const std::vector<std::string>& candidates,
                                                                          int64_t timeoutMicros) {
    // Released after the multi handle: the probes are removed from it first.
    std::list<std::unique_ptr<AutoCurlEasy>> probes;
    MultiHandle multi;
    if (multi.handle == nullptr) throw TransportException("unable to initialize cURL");
    // Declared last and so destroyed first, after a throw as well as on return.
    struct Detach {
        CURLM* multi;
        std::list<std::unique_ptr<AutoCurlEasy>>& probes;
        ~Detach() {
            for (auto& probe : probes) curl_multi_remove_handle(multi, probe->handle);
        }
    } detach{multi.handle, probes};

    // The rest below a millisecond is cut off: 2500900 µs gives 2500. The transfer limit includes
    // the connect phase, so a probe gets 2500 ms in all, not twice that.
    const long timeoutMillis = static_cast<long>(timeoutMicros / 1000);
    const bool verbose = settings.debugHttp && settings.debugHttp->get();
    for (const std::string& candidate : candidates) {
        auto probe = std::make_unique<AutoCurlEasy>(candidate.c_str());
        if (probe->handle == nullptr) throw TransportException("unable to initialize cURL");
        AutoCurlEasy& p = *probe;
        setProbeOption(p, CURLOPT_ERRORBUFFER, p.errorBuffer, "unable to set CURLOPT_ERRORBUFFER");
        checkMulti(curl_multi_add_handle(multi.handle, p.handle), "unable to multi_add_handle");
        // Listed only once the multi handle has it, since Detach removes whatever is listed.
        // Moving the pointer leaves the probe in place, so p stays valid for the options below.
        probes.push_back(std::move(probe));
        setProbeOption(p, CURLOPT_PROXY, settings.proxy.c_str(), "unable to set PROXY");
        setProbeOption(p, CURLOPT_NOBODY, 1L, "unable to set NOBODY");
        // Keeps libcurl from using signals for its time-outs, which would affect the other threads
        // of the process.
        setProbeOption(p, CURLOPT_NOSIGNAL, 1L, "unable to set NOSIGNAL");
        setProbeOption(p, CURLOPT_CAINFO, settings.caFile.empty() ? nullptr : settings.caFile.c_str(),
                       "unable to set CAINFO");
        setRedirectPolicy(p.handle, candidate);
        setProbeOption(p, CURLOPT_URL, p.url, "unable to set URL");
        setProbeOption(p, CURLOPT_PRIVATE, static_cast<void*>(&p), "unable to set PRIVATE");
        setProbeOption(p, CURLOPT_CONNECTTIMEOUT_MS, timeoutMillis, "unable to set CONNECTTIMEOUT_MS");
        setProbeOption(p, CURLOPT_TIMEOUT_MS, timeoutMillis, "unable to set TIMEOUT_MS");
        setProbeOption(p, CURLOPT_FORBID_REUSE, 1L, "unable to set FORBID_REUSE");
        // TLS peers are verified whatever the URL's host.
        setTlsOptions(p.handle, candidate, true);
        setProbeOption(p, CURLOPT_VERBOSE, verbose ? 1L : 0L, "unable to set VERBOSE");
        setProbeOption(p, CURLOPT_DEBUGDATA, static_cast<void*>(settings.log), "unable to set DEBUGDATA");
        setProbeOption(p, CURLOPT_DEBUGFUNCTION, &traceToLog, "unable to set DEBUGFUNCTION");
    }

    int running = 0;
    checkMulti(curl_multi_perform(multi.handle, &running), "unable to multi_perform");
    // running counts the transfers that have not ended. Each wait lasts at most 100 ms before
    // libcurl is driven again. Without candidates the count is 0 at once and the map stays empty.
    while (running > 0) {
        checkMulti(curl_multi_wait(multi.handle, nullptr, 0, 100, nullptr), "unable to multi_wait");
        checkMulti(curl_multi_perform(multi.handle, &running), "unable to multi_perform");
    }

    std::map<std::string, Result> results;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.handle, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        AutoCurlEasy* probe = nullptr;
        if (curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &probe) != CURLE_OK || probe == nullptr) {
            continue;
        }
        Result result;
        const CURLcode code = message->data.result;
        // Success here only means that a response came back: 204 keeps the default AVAILABLE,
        // while a final status of 301, 404 or 500 gives NOT_AVAILABLE.
        if (code == CURLE_OK) {
            long status = 0;
            const CURLcode got = curl_easy_getinfo(probe->handle, CURLINFO_RESPONSE_CODE, &status);
            if (got != CURLE_OK) throw CurlException("unable to get RESPONSE_CODE", got);
            if (status < 200 || status > 299) {
                result.status = NOT_AVAILABLE;
                result.message = probe->errorBuffer;
            }
        } else {
            result.status = code == CURLE_PEER_FAILED_VERIFICATION ? CERTIFICATE_FAILED : NOT_AVAILABLE;
            result.message = probe->errorBuffer[0] != '\0' ? probe->errorBuffer : curl_easy_strerror(code);
        }
        // libcurl quotes what it took for a host: a piece of a malformed password.
        result.message = agent::Configuration::maskUrlPieces(
            agent::Configuration::maskUrlPieces(result.message, probe->url), settings.proxy);
        // The key is the candidate as given, not masked. Equal candidates are each probed, and the
        // result read last replaces the earlier one.
        results[probe->url] = result;
    }
    return results;
}

}  // namespace util

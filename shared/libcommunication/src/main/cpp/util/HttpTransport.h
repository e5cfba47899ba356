// Posts a packed envelope container to one server URL over libcurl's easy
// interface and keeps the response for reading. Owned by one dispatcher
// connection, whose mutex serialises exchanges and set-up changes; only
// requestAbort and the transfer counters may be used from other threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "util/GrowingByteBuffer.h"
#include "util/Transport.h"

typedef void CURL;
struct curl_slist;

namespace util {

class Log;

// Bytes, time and counts of the exchanges since the counters were last taken.
struct TransferCounters {
    std::uint64_t transferTimeMs = 0;
    std::uint64_t uploadedBytes = 0;
    std::uint64_t downloadedBytes = 0;
};

enum class TransferCounter { TIME_MS, UPLOADED_BYTES, DOWNLOADED_BYTES };

class HttpTransport : public Transport, private boost::noncopyable {
public:
    // Default cap of a response body; the dispatcher passes its allocator's capacity.
    static constexpr std::size_t DEFAULT_MAX_RESPONSE_BYTES = 24u << 20;

    // proxy and caFile may be null (none, libcurl's default CA). Throws
    // TransportException "unable to initialize cURL", CurlException for a
    // failing option. verifyTls false is a lab-only opt-out and logs a warning.
    HttpTransport(const std::string& url, bool verifyTls, const char* proxy, const char* caFile, Log* log,
                  std::size_t maxResponseBytes = DEFAULT_MAX_RESPONSE_BYTES);
    ~HttpTransport() override;

    void setVerbose(bool verbose);
    void setUserAgent(const std::string& userAgent);
    void addHeader(const std::string& name, const std::string& value);
    void setConnectTimeout(std::int64_t microseconds);
    void setTimeout(std::int64_t microseconds);
    void setCaFile(const std::string& caFile);
    void setUrl(const std::string& url, bool verifyTls);
    const std::string& getUrl() const { return url_; }
    const std::string& getCaFile() const { return caFile_; }
    const std::string& getProxy() const { return proxy_; }

    // The reason phrase of the first status line of the last exchange.
    // Throws HttpTransportException "no status-line" or "invalid status-line".
    std::string getStatusText() const;
    const std::vector<std::string>& getResponseHeaders() const { return responseHeaders_; }

    // Throws CurlException for transfer errors, HttpTransportException for a
    // status outside 200..299. An aborted transfer returns with nothing to read.
    void perform(const void* data, std::size_t length) override;
    std::size_t read(void* destination, std::size_t maximum) override;
    std::size_t skip(std::size_t n) override;
    std::size_t available() override;

    // Any thread: while set, a running transfer stops at libcurl's next progress call.
    void requestAbort(bool abort) { abortRequested_.store(abort); }
    bool isAbortRequested() const { return abortRequested_.load(); }
    // A flag of the owner, shared by all its transports, that another thread
    // sets without reaching a transport that may be being replaced: while it is
    // set, a transfer stops once it has run for `afterMicros` (a stalled
    // server), and one that ends sooner is left alone. Null for none.
    // Requires: the flag outlives the transport; no transfer is running.
    void setSharedAbort(const std::atomic<bool>* flag, std::int64_t afterMicros) {
        sharedAbort_ = flag;
        sharedAbortAfter_ = std::chrono::microseconds(afterMicros);
    }

    // Any thread: the sums since the last call, reset to 0.
    TransferCounters takeTransferCounters();
    // Any thread: one of the sums since it was last taken, reset to 0.
    std::uint64_t takeTransferCounter(TransferCounter counter);

private:
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static int onProgress(void* self, std::int64_t, std::int64_t, std::int64_t, std::int64_t);
    static int onTrace(CURL* handle, int type, char* data, std::size_t size, void* self);
    void releaseHandle() noexcept;

    std::string url_;
    std::string proxy_;
    std::string caFile_;
    Log* log_;
    std::atomic<bool> abortRequested_{false};
    const std::atomic<bool>* sharedAbort_ = nullptr;
    std::chrono::microseconds sharedAbortAfter_{0};
    std::chrono::steady_clock::time_point transferStart_;  // of the running perform
    CURL* handle_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::vector<std::string> responseHeaders_;
    GrowingByteBuffer response_;
    std::size_t maxResponseBytes_;
    bool responseTooLarge_ = false;
    std::atomic<std::uint64_t> transferTimeMs_{0};
    std::atomic<std::uint64_t> uploadedBytes_{0};
    std::atomic<std::uint64_t> downloadedBytes_{0};
};

// How an easy handle follows redirects, the same for posts and URL probes:
// http may move to https, https never to http, and a loop ends after a few
// hops. Throws CurlException.
void setRedirectPolicy(CURL* handle, const std::string& url);

// The TLS options of an easy handle: peer and host verification, the cipher
// list, TLS 1.2 as the lowest version. Throws CurlException.
void setTlsOptions(CURL* handle, const std::string& url, bool verifyTls);

// libcurl's trace callback: header lines to the Log* given as its data at
// DEBUG, credentials redacted; bodies and TLS records are left out.
int traceToLog(CURL* handle, int type, char* data, std::size_t size, void* log);

}  // namespace util

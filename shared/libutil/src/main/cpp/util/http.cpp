/*
 * Sends HTTP requests through libcurl and collects each reply in memory. The setters write their
 * options straight to an easy handle; execute then attaches a fresh body sink, runs the transfer,
 * and reads the status and content type. Request and responses share the handle, which is freed
 * with its last holder. Failed libcurl calls become exceptions, while an HTTP status such as 404
 * is an ordinary result.
 */
#include "util/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "util/GrowingByteBuffer.h"
#include "util/LockGuard.h"
#include "util/Preconditions.h"
#include "util/StdMutex.h"
#include "util/ThrowWithLocation.h"
#include "util/http/HttpException.h"

namespace util {
namespace http {

namespace {

void check(CURLcode code, const char* call) {
    if (code == CURLE_OK) return;
    std::string message = std::string(call) + ": " + curl_easy_strerror(code);
    // Only an unresolved target host gets its own type; an unresolved proxy has another code and
    // ends as a plain HttpException.
    if (code == CURLE_COULDNT_RESOLVE_HOST) {
        KESTROVA_THROW(HostNotFoundException, message);
    }
    KESTROVA_THROW(HttpException, message);
}

// curl_easy_setopt takes variable arguments and cannot convert them, so Value must be exactly the
// type the option expects: 1L for a long option, not 1.
template <class Value>
void setOption(CURL* handle, CURLoption option, Value value) {
    check(curl_easy_setopt(handle, option, value), "curl_easy_setopt() failed");
}

// Owns one easy handle; requests and responses share it.
class Curl {
public:
    Curl() {
        initCurlOnce();
        CURL* raw = curl_easy_init();
        if (raw == nullptr) {
            KESTROVA_THROW(HttpException, "curl_easy_init() failed");
        }
        // Owned before any option is set, so a throwing setOption below still frees the handle.
        handle_.reset(raw, curl_easy_cleanup);
        // Keeps libcurl from using signals for time-outs, which would disturb other threads of the
        // process.
        setOption(raw, CURLOPT_NOSIGNAL, 1L);
        // Only plain and TLS HTTP, also after a redirect.
        setOption(raw, CURLOPT_PROTOCOLS_STR, "http,https");
        setOption(raw, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        setOption(raw, CURLOPT_SSL_VERIFYPEER, 1L);
        setOption(raw, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    CURL* get() const { return handle_.get(); }

private:
    std::shared_ptr<CURL> handle_;
};

long toMilliseconds(std::int64_t microseconds) {
    // Rounds a short time-out up, because libcurl does not take 0 as an immediate time-out: 500
    // gives 1, while 1500 is cut to 1 and 0 stays 0.
    if (microseconds > 0 && microseconds < 1000) return 1;
    return static_cast<long>(microseconds / 1000);
}

// The received body and the size it may not exceed.
struct BodySink {
    GrowingByteBuffer buffer{1024};
    std::size_t limit = MAX_RESPONSE_BODY_SIZE;
};

// Called by libcurl for each received piece. Returning anything but the piece's size makes the
// transfer fail, which execute then reports as an exception.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
    const size_t bytes = size * count;
    if (bytes == 0) return 0;
    auto* sink = static_cast<BodySink*>(user);
    GrowingByteBuffer* body = &sink->buffer;
    // Compares by subtraction so that the sum cannot overflow; the first test keeps limit - bytes
    // from wrapping. With limit 100 and a piece of 30, position 70 still fits and 71 does not.
    if (bytes > sink->limit || body->position() > sink->limit - bytes) {
        return 0;  // libcurl ends the transfer with a write error
    }
    try {
        // The buffer grows to exactly what is asked; doubling here keeps a
        // large body from being copied once per received piece.
        const size_t needed = body->position() + bytes;
        if (needed > body->capacity()) {
            // With capacity 1024, position 1000 and a piece of 100, needed is 1100 and the buffer
            // grows to 2048, if the limit allows that much. A piece larger than the doubling gets
            // exactly what it needs.
            body->ensureCapacity(std::max(needed, std::min(2 * body->capacity(), sink->limit)));
        }
        body->put(data, bytes);
    } catch (...) {
        return 0;  // no exception may cross libcurl
    }
    return bytes;
}

// Works from the size alone, as libcurl's trace data has no terminating zero. Text of nothing but
// white space gives an empty string.
std::string trim(const char* data, size_t size) {
    size_t begin = 0;
    size_t end = size;
    while (begin < end && std::isspace(static_cast<unsigned char>(data[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(data[end - 1]))) --end;
    return std::string(data + begin, end - begin);
}

int traceTransfer(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    Log* log = static_cast<Log*>(user);
    if (log == nullptr || !log->isEnabled(Log::LOG_DEBUG)) return 0;
    try {
        switch (type) {
            case CURLINFO_TEXT:
                log->logf(Log::LOG_DEBUG, "[cURL] %s", trim(data, size).c_str());
                break;
            case CURLINFO_HEADER_IN:
                log->logf(Log::LOG_DEBUG, "[cURL] < %s", redactHeaderLines(trim(data, size)).c_str());
                break;
            case CURLINFO_HEADER_OUT:
                // Outgoing headers arrive as one block of several lines, which is why the
                // redaction works line by line.
                log->logf(Log::LOG_DEBUG, "[cURL] > %s", redactHeaderLines(trim(data, size)).c_str());
                break;
            // Bodies and TLS data end up here and are not logged.
            default:
                break;
        }
    } catch (...) {
        // Tracing never fails a transfer.
    }
    return 0;
}

bool isSecretHeader(std::string name) {
    // Header names ignore case, so the copy is lowered before comparing with the lower-case lists.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const exact[] = {"authorization", "proxy-authorization", "cookie", "set-cookie"};
    for (const char* candidate : exact) {
        if (name == candidate) return true;
    }
    static const char* const parts[] = {"token", "secret", "password", "api-key", "apikey", "credential"};
    for (const char* part : parts) {
        // Matches anywhere in the name, so "X-Auth-Token" counts as secret through "token".
        if (name.find(part) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::string redactHeaderLines(const std::string& lines) {
    std::string out;
    size_t start = 0;
    // The equal case lets text ending in a newline run one last, empty round, which then leaves
    // through the break.
    while (start <= lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && line.find(' ') > colon && isSecretHeader(line.substr(0, colon))) {
            out += line.substr(0, colon) + ": <redacted>";
            // The carriage return was cut off with the value; putting it back keeps the line
            // ending.
            if (!line.empty() && line.back() == '\r') out += '\r';
        } else {
            out += line;
        }
        if (end == lines.size()) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

namespace {
// Guards no field: curl_global_init runs once and alone.
util::StdMutex globalMutex;
// Written under globalMutex; read without it so each new handle after the
// first costs one load, not a lock.
std::atomic<bool> globallyInitialized{false};
}  // namespace

int globalInit() {
    if (globallyInitialized.load(std::memory_order_acquire)) return CURLE_OK;
    util::LockGuard guard(globalMutex);
    // Another thread may have finished the initialisation while this one waited for the mutex.
    if (globallyInitialized.load(std::memory_order_relaxed)) return CURLE_OK;
    const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    // Stored only on success, so after a failure the next call tries again.
    if (code == CURLE_OK) globallyInitialized.store(true, std::memory_order_release);
    return static_cast<int>(code);
}

// Call only when no handle is in use any more, as this releases libcurl's global state. A later
// globalInit starts it again.
void globalCleanup() {
    util::LockGuard guard(globalMutex);
    if (!globallyInitialized.load(std::memory_order_relaxed)) return;
    globallyInitialized.store(false, std::memory_order_release);
    curl_global_cleanup();
}

bool isGloballyInitialized() { return globallyInitialized.load(std::memory_order_acquire); }

void initCurlOnce() { (void)globalInit(); }

// Returns the number of the option that selects the method, not a value for one; setMethod
// switches that option on with 1L.
int get_curl_method(HttpMethod method) {
    switch (method) {
        case GET:
            return CURLOPT_HTTPGET;
        case HEAD:
            return CURLOPT_NOBODY;
        case POST:
            return CURLOPT_POST;
    }
    KESTROVA_REQUIRE_ARGUMENT_TEXT(false, "false");
    return 0;
}

struct HttpRequest::Impl {
    // libcurl keeps only a pointer to the header list, so the request has to own it for its
    // transfers.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers{nullptr, curl_slist_free_all};
    Curl curl;
    std::size_t maxBodySize = MAX_RESPONSE_BODY_SIZE;
};

struct HttpResponse::Impl {
    explicit Impl(const Curl& handle) : curl(handle) {}
    long statusCode = 0;
    std::string contentType;
    // A copy sharing the request's handle, which keeps that handle alive even if the request goes
    // first.
    Curl curl;
    BodySink sink;
};

long HttpResponse::getStatusCode() const { return impl_->statusCode; }

std::string HttpResponse::getContentType() const { return impl_->contentType; }

const unsigned char* HttpResponse::getBody() const { return impl_->sink.buffer.data() + impl_->sink.buffer.position(); }

std::size_t HttpResponse::getBodySize() const { return impl_->sink.buffer.remaining(); }

HttpRequest::HttpRequest() : impl_(std::make_shared<Impl>()) {}

HttpRequest& HttpRequest::setMethod(HttpMethod method) {
    setOption(impl_->curl.get(), static_cast<CURLoption>(get_curl_method(method)), 1L);
    return *this;
}

HttpRequest& HttpRequest::setTimeout(std::int64_t microseconds) {
    setOption(impl_->curl.get(), CURLOPT_TIMEOUT_MS, toMilliseconds(microseconds));
    return *this;
}

HttpRequest& HttpRequest::setConnectTimeout(std::int64_t microseconds) {
    setOption(impl_->curl.get(), CURLOPT_CONNECTTIMEOUT_MS, toMilliseconds(microseconds));
    return *this;
}

HttpRequest& HttpRequest::setProxy(const char* proxy) {
    setOption(impl_->curl.get(), CURLOPT_PROXY, proxy);
    return *this;
}

HttpRequest& HttpRequest::setVerifyPeer(bool verify) {
    setOption(impl_->curl.get(), CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    return *this;
}

HttpRequest& HttpRequest::setCaFile(const std::string& path) {
    CURL* handle = impl_->curl.get();
    // Switches verification back on even if setVerifyPeer turned it off earlier; of the two
    // setters, the later call decides.
    setOption(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    setOption(handle, CURLOPT_CAINFO, path.c_str());
    // Drops libcurl's built-in CA directory, so that it does not add authorities beside those in
    // the file.
    setOption(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    return *this;
}

HttpRequest& HttpRequest::setDebugLog(Log* log) {
    CURL* handle = impl_->curl.get();
    setOption(handle, CURLOPT_VERBOSE, log != nullptr ? 1L : 0L);
    // Only the pointer is stored, so the log must outlive the transfers made with it.
    setOption(handle, CURLOPT_DEBUGDATA, static_cast<void*>(log));
    setOption(handle, CURLOPT_DEBUGFUNCTION, &traceTransfer);
    return *this;
}

HttpRequest& HttpRequest::setUrl(const std::string& url) {
    setOption(impl_->curl.get(), CURLOPT_URL, url.c_str());
    return *this;
}

HttpRequest& HttpRequest::setHeaders(const std::vector<std::string>& headers) {
    // An empty vector leaves earlier headers in place; a filled one replaces them all.
    if (headers.empty()) return *this;
    curl_slist* list = nullptr;
    for (const std::string& line : headers) {
        curl_slist* appended = curl_slist_append(list, line.c_str());
        if (appended == nullptr) {
            // A failed append leaves the list built so far untouched, so it must be freed here.
            curl_slist_free_all(list);
            throw std::bad_alloc();
        }
        list = appended;
    }
    impl_->headers.reset(list);
    setOption(impl_->curl.get(), CURLOPT_HTTPHEADER, list);
    return *this;
}

HttpResponse HttpRequest::perform(const void* body, std::size_t size) {
    if (body != nullptr) {
        CURL* handle = impl_->curl.get();
        // The explicit size lets the body contain zero bytes.
        setOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        // Not copied by libcurl: the caller's memory must stay valid until perform returns.
        // Setting it also makes the request a POST.
        setOption(handle, CURLOPT_POSTFIELDS, body);
    }
    return execute();
}

HttpRequest& HttpRequest::setMaxBodySize(std::size_t bytes) {
    // Callers can lower the limit but not raise it above the maximum.
    impl_->maxBodySize = std::min(bytes, MAX_RESPONSE_BODY_SIZE);
    return *this;
}

HttpResponse HttpRequest::execute() {
    // A new sink per run leaves the bodies of earlier responses untouched when the request is sent
    // again.
    auto response = std::make_shared<HttpResponse::Impl>(impl_->curl);
    CURL* handle = impl_->curl.get();
    response->sink.limit = impl_->maxBodySize;
    setOption(handle, CURLOPT_WRITEDATA, static_cast<void*>(&response->sink));
    setOption(handle, CURLOPT_WRITEFUNCTION, &writeBody);
    check(curl_easy_perform(handle), "curl_easy_perform() failed");
    // Up to here position() counts the bytes received; the body getters need it back at the start,
    // with the body remaining.
    response->sink.buffer.flip();
    check(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response->statusCode), "curl_easy_getinfo() failed");
    char* contentType = nullptr;
    check(curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType), "curl_easy_getinfo() failed");
    // The text belongs to the handle and changes with later transfers, hence the copy. It is null
    // when the server sent no content type, and the member then stays empty.
    if (contentType != nullptr) response->contentType = contentType;
    return HttpResponse(response);
}

}  // namespace http
}  // namespace util

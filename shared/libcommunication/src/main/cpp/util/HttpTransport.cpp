/*
 * Runs HTTP POST exchanges on one reusable libcurl easy handle. The constructor sets the options
 * that stay the same and registers static callbacks that receive the object itself as their data
 * pointer. perform resets the response state, runs the transfer, during which onHeader and onBody
 * collect the answer and onProgress may stop it, then adds to the counters and sorts the outcome
 * into abort, transfer error, bad status or success. After a success, read and skip consume the
 * buffered body. The redirect, TLS and trace functions at namespace level take a plain handle, so
 * other users of libcurl can share them.
 */
#include "util/HttpTransport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "agent/Configuration.h"
#include "util/CurlException.h"
#include "util/FormatString.h"
#include "util/Log.h"
#include "util/http.h"

namespace util {

namespace {

constexpr std::size_t RESPONSE_INITIAL_CAPACITY = 1024;
constexpr long MAX_REDIRECTS = 10;

// Turns a libcurl result code into a CurlException that names the failing step and keeps the code;
// CURLE_OK passes through.
void check(CURLcode result, const char* context) {
    if (result != CURLE_OK) {
        throw CurlException(std::string(context) + ": " + curl_easy_strerror(result), result);
    }
}

// curl_easy_setopt is variadic and converts nothing, so Value must be exactly the type the option
// expects: 1L rather than 1 for a long option, curl_off_t for a _LARGE one.
template <class Value>
void setOption(CURL* handle, CURLoption option, Value value, const char* context) {
    check(curl_easy_setopt(handle, option, value), context);
}

// Whatever the library's defaults, nothing below TLS 1.2 is negotiated.
CURLcode restrictTlsVersions(CURL*, void* context, void*) {
    SSL_CTX* tls = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_options(tls, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1);
    // OpenSSL returns 1 on success. Any other result is passed to libcurl as an error, which fails
    // the transfer before the handshake.
    return SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION) == 1 ? CURLE_OK : CURLE_SSL_CIPHER;
}

std::string trimEnd(const char* data, std::size_t size) {
    // The cast matters because std::isspace is undefined for negative char values, which bytes
    // above 0x7f can be. "Server: x\r\n" becomes "Server: x", and a blank header line becomes
    // empty.
    while (size > 0 && std::isspace(static_cast<unsigned char>(data[size - 1]))) {
        --size;
    }
    return std::string(data, size);
}

std::string trimBoth(const char* data, std::size_t size) {
    std::size_t start = 0;
    while (start < size && std::isspace(static_cast<unsigned char>(data[start]))) {
        ++start;
    }
    return trimEnd(data + start, size - start);
}

}  // namespace

void setRedirectPolicy(CURL* handle, const std::string& url) {
    const bool secure = url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
    setOption(handle, CURLOPT_PROTOCOLS_STR, "http,https", "unable to set PROTOCOLS");
    setOption(handle, CURLOPT_FOLLOWLOCATION, 1L, "unable to set CURLOPT_FOLLOWLOCATION");
    setOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https", "unable to set REDIR_PROTOCOLS");
    // A redirect loop ends instead of posting for ever.
    setOption(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS, "unable to set MAXREDIRS");
}

void setTlsOptions(CURL* handle, const std::string&, bool verifyTls) {
    setOption(handle, CURLOPT_SSL_VERIFYPEER, verifyTls ? 1L : 0L, "unable to set SSL_VERIFYPEER");
    // The value 2 asks libcurl to match the certificate against the host name. The check is
    // separate from the one of the certificate chain above, and both follow verifyTls.
    setOption(handle, CURLOPT_SSL_VERIFYHOST, verifyTls ? 2L : 0L, "unable to set SSL_VERIFYHOST");
    setOption(handle, CURLOPT_SSL_CIPHER_LIST, "HIGH", "unable to set SSL_CIPHER_LIST");
    setOption(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2), "unable to set SSLVERSION");
    // Only some TLS backends of libcurl support this callback; with another one the option fails
    // and this function throws.
    setOption(handle, CURLOPT_SSL_CTX_FUNCTION, &restrictTlsVersions, "unable to set SSL_CTX_FUNCTION");
}

HttpTransport::HttpTransport(const std::string& url, bool verifyTls, const char* proxy, const char* caFile, Log* log,
                             std::size_t maxResponseBytes)
    : url_(url),
      proxy_(proxy != nullptr ? proxy : ""),
      caFile_(caFile != nullptr ? caFile : ""),
      log_(log),
      response_(RESPONSE_INITIAL_CAPACITY),
      maxResponseBytes_(maxResponseBytes) {
    http::initCurlOnce();
    // A null handle can throw directly, as neither the handle nor the header list exists yet.
    handle_ = curl_easy_init();
    if (handle_ == nullptr) {
        throw TransportException("unable to initialize cURL");
    }
    // A constructor that throws does not get its destructor run, so the handle and the header list
    // have to be released by the catch block.
    try {
        // "Accept:" removes libcurl's default Accept header.
        for (const char* line : {"Accept:", "Content-Type: application/bin"}) {
            // The append returns null on failure and leaves the old list intact, so the result is
            // checked before it replaces headers_; assigning it directly would lose the list.
            curl_slist* extended = curl_slist_append(headers_, line);
            if (extended == nullptr) {
                throw TransportException("unable to initialize cURL");
            }
            headers_ = extended;
        }
        setOption(handle_, CURLOPT_URL, url_.c_str(), "unable to set URL");
        // An empty proxy switches off proxies named by the environment as well.
        setOption(handle_, CURLOPT_PROXY, proxy_.c_str(), "unable to set PROXY");
        // libcurl stores this raw pointer for its callbacks, so the object must stay at its
        // address for as long as the handle lives.
        setOption(handle_, CURLOPT_DEBUGDATA, this, "unable to set DEBUGDATA");
        setOption(handle_, CURLOPT_DEBUGFUNCTION, &HttpTransport::onTrace, "unable to set DEBUGFUNCTION");
        setOption(handle_, CURLOPT_WRITEDATA, this, "unable to set WRITEDATA");
        setOption(handle_, CURLOPT_WRITEFUNCTION, &HttpTransport::onBody, "unable to set WRITEFUNCTION");
        setOption(handle_, CURLOPT_HEADERDATA, this, "unable to set HEADERDATA");
        setOption(handle_, CURLOPT_HEADERFUNCTION, &HttpTransport::onHeader, "unable to set HEADERFUNCTION");
        setOption(handle_, CURLOPT_XFERINFODATA, this, "unable to set CURLOPT_XFERINFODATA");
        setOption(handle_, CURLOPT_XFERINFOFUNCTION, &HttpTransport::onProgress,
                  "unable to set CURLOPT_XFERINFOFUNCTION");
        // Progress calls are off by default in libcurl; without this line onProgress would never
        // run and neither abort flag would have an effect.
        setOption(handle_, CURLOPT_NOPROGRESS, 0L, "unable to set CURLOPT_NOPROGRESS");
        setOption(handle_, CURLOPT_POST, 1L, "unable to set POST");
        // Keeps libcurl from using signals for its timeouts, which are unsuitable in a process
        // with several threads.
        setOption(handle_, CURLOPT_NOSIGNAL, 1L, "unable to set NOSIGNAL");
        setOption(handle_, CURLOPT_HTTPHEADER, headers_, "unable to set HTTPHEADER");
        setOption(handle_, CURLOPT_CAINFO, caFile_.empty() ? nullptr : caFile_.c_str(), "unable to set CAINFO");
        // Without this, libcurl would turn the POST into a GET after a 301, 302 or 303 and drop
        // the body.
        setOption(handle_, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL),
                  "unable to set CURLOPT_POSTREDIR");
        setRedirectPolicy(handle_, url_);
        setTlsOptions(handle_, url_, verifyTls);
    } catch (...) {
        releaseHandle();
        throw;
    }
    if (!verifyTls) {
        KESTROVA_LOGF(log_, Log::LOG_WARNING, "TLS certificate verification is switched off for %s",
                      agent::Configuration::maskUrlUserInfo(url_).c_str());
    }
}

HttpTransport::~HttpTransport() { releaseHandle(); }

// The handle goes first because it still refers to the header list, which libcurl does not copy.
// Both pointers are reset, so a second call does nothing.
void HttpTransport::releaseHandle() noexcept {
    if (handle_ != nullptr) {
        curl_easy_cleanup(handle_);
        handle_ = nullptr;
    }
    if (headers_ != nullptr) {
        curl_slist_free_all(headers_);
        headers_ = nullptr;
    }
}

// libcurl calls the trace callback only in verbose mode, so trace lines need this switch as well
// as a log that admits DEBUG.
void HttpTransport::setVerbose(bool verbose) {
    setOption(handle_, CURLOPT_VERBOSE, verbose ? 1L : 0L, "unable to set VERBOSE");
}

void HttpTransport::setUserAgent(const std::string& userAgent) {
    setOption(handle_, CURLOPT_USERAGENT, userAgent.c_str(), "unable to set USERAGENT");
}

// Appends without looking for an existing header, so the same name added twice is sent twice. The
// list is handed to the handle again, since libcurl holds only a pointer to it.
void HttpTransport::addHeader(const std::string& name, const std::string& value) {
    curl_slist* extended = curl_slist_append(headers_, (name + ": " + value).c_str());
    if (extended == nullptr) {
        throw CurlException("unable to set HTTPHEADER: out of memory", CURLE_OUT_OF_MEMORY);
    }
    headers_ = extended;
    setOption(handle_, CURLOPT_HTTPHEADER, headers_, "unable to set HTTPHEADER");
}

// Division drops the fraction: 1500 microseconds become 1 ms. Anything below 1000 becomes 0, which
// libcurl takes as its built-in connect timeout.
void HttpTransport::setConnectTimeout(std::int64_t microseconds) {
    setOption(handle_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(microseconds / 1000),
              "unable to set CONNECTTIMEOUT_MS");
}

// Limits the whole transfer, not just the connect phase. Here a result of 0 means no limit at all.
void HttpTransport::setTimeout(std::int64_t microseconds) {
    setOption(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(microseconds / 1000), "unable to set TIMEOUT_MS");
}

void HttpTransport::setCaFile(const std::string& caFile) {
    caFile_ = caFile;
    setOption(handle_, CURLOPT_CAINFO, caFile_.empty() ? nullptr : caFile_.c_str(), "unable to set CAINFO");
}

// The redirect rules depend on the scheme, so they are set anew with the URL. Proxy, CA file,
// headers and timeouts keep their values.
void HttpTransport::setUrl(const std::string& url, bool verifyTls) {
    url_ = url;
    setOption(handle_, CURLOPT_URL, url_.c_str(), "unable to set URL");
    setRedirectPolicy(handle_, url_);
    setTlsOptions(handle_, url_, verifyTls);
}

std::string HttpTransport::getStatusText() const {
    if (responseHeaders_.empty()) {
        throw HttpTransportException("no status-line");
    }
    const std::string& line = responseHeaders_.front();
    if (line.size() < 13) {
        throw HttpTransportException("invalid status-line");
    }
    // Skips a prefix such as "HTTP/1.1 404 ", which is 13 characters long, so "HTTP/1.1 404 Not
    // Found" yields "Not Found".
    return line.substr(13);
}

void HttpTransport::perform(const void* data, std::size_t length) {
    response_.clear();
    responseTooLarge_ = false;
    // The body is binary and may contain zero bytes; without an explicit size libcurl would
    // measure it with strlen.
    setOption(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length),
              "unable to set POSTFIELDSIZE_LARGE method");
    // libcurl does not copy the data, so the caller's block must stay valid until the transfer
    // below has ended.
    setOption(handle_, CURLOPT_POSTFIELDS, data, "unable to set POSTFIELDS method");
    responseHeaders_.clear();

    // Set right before the transfer, because onProgress measures the shared abort's delay from
    // this moment.
    transferStart_ = std::chrono::steady_clock::now();
    const CURLcode result = curl_easy_perform(handle_);

    double totalTime = 0;
    curl_off_t uploaded = 0;
    curl_off_t downloaded = 0;
    check(curl_easy_getinfo(handle_, CURLINFO_TOTAL_TIME, &totalTime), "unable to get TOTAL_TIME");
    check(curl_easy_getinfo(handle_, CURLINFO_SIZE_UPLOAD_T, &uploaded), "unable to get SIZE_UPLOAD");
    check(curl_easy_getinfo(handle_, CURLINFO_SIZE_DOWNLOAD_T, &downloaded), "unable to get SIZE_DOWNLOAD");
    // Added before the result is examined, so aborted and failed transfers count as well. The time
    // is cut to whole milliseconds: 0.2507 s adds 250.
    transferTimeMs_ += static_cast<std::uint64_t>(totalTime * 1000);
    uploadedBytes_ += static_cast<std::uint64_t>(uploaded);
    downloadedBytes_ += static_cast<std::uint64_t>(downloaded);

    // An abort is something the owner asked for, so it returns normally instead of throwing.
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        response_.clear();
        return;
    }
    if (result != CURLE_OK) {
        response_.clear();
        const char* effectiveUrl = nullptr;
        double connectTime = 0;
        check(curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &effectiveUrl),
              "unable to get CURLINFO_EFFECTIVE_URL");
        check(curl_easy_getinfo(handle_, CURLINFO_CONNECT_TIME, &connectTime), "unable to get CURLINFO_CONNECT_TIME");
        // When onBody refuses data, libcurl reports just a write error; the flag lets the message
        // give the real cause.
        const std::string reason = responseTooLarge_
                                       ? "response larger than " + std::to_string(maxResponseBytes_) + " bytes"
                                       : std::string(curl_easy_strerror(result));
        throw CurlException(
            formatString("unable to perform request using %s: %s. Totaltime: %0.4fs, Uploadsize: %ib, "
                         "Downloadsize: %ib, Connecttime: %is",
                         agent::Configuration::maskUrlUserInfo(effectiveUrl != nullptr ? effectiveUrl : url_).c_str(),
                         reason.c_str(), totalTime, static_cast<int>(uploaded), static_cast<int>(downloaded),
                         static_cast<int>(connectTime)),
            result);
    }
    long code = 0;
    check(curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code), "unable to get RESPONSE_CODE");
    const std::string statusText = getStatusText();
    if (code < 200 || code > 299) {
        response_.clear();
        throw HttpTransportException("non-success http response: " + std::to_string(code) + " " + statusText);
    }
    // Switches the buffer from filling to reading; read, skip and available work on the body from
    // here on.
    response_.flip();
}

// May return less than requested: with 10 bytes left and a maximum of 4, successive calls give 4,
// 4, 2 and then 0.
std::size_t HttpTransport::read(void* destination, std::size_t maximum) {
    const std::size_t n = std::min(available(), maximum);
    if (n > 0) {
        std::memcpy(destination, response_.data() + response_.position(), n);
        response_.skip(n);
    }
    return n;
}

std::size_t HttpTransport::skip(std::size_t n) {
    const std::size_t m = std::min(available(), n);
    response_.skip(m);
    return m;
}

std::size_t HttpTransport::available() { return response_.remaining(); }

std::uint64_t HttpTransport::takeTransferCounter(TransferCounter counter) {
    switch (counter) {
        case TransferCounter::TIME_MS:
            // exchange reads and resets in one atomic step, so an amount added by a running
            // perform lands either in this result or in the next, never in both.
            return transferTimeMs_.exchange(0);
        case TransferCounter::UPLOADED_BYTES:
            return uploadedBytes_.exchange(0);
        case TransferCounter::DOWNLOADED_BYTES:
            return downloadedBytes_.exchange(0);
    }
    return 0;
}

// The three values are taken one after another, not as one snapshot, so a transfer ending in
// between can have its time in this result and its bytes in the next.
TransferCounters HttpTransport::takeTransferCounters() {
    TransferCounters counters;
    counters.transferTimeMs = transferTimeMs_.exchange(0);
    counters.uploadedBytes = uploadedBytes_.exchange(0);
    counters.downloadedBytes = downloadedBytes_.exchange(0);
    return counters;
}

std::size_t HttpTransport::onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transport = static_cast<HttpTransport*>(self);
    const std::size_t bytes = size * count;
    // The body is capped: a larger answer fails the transfer instead of growing memory.
    if (transport->response_.position() + bytes > transport->maxResponseBytes_) {
        // With a cap of 1024 and 1000 bytes stored, a chunk of 24 still fits and one of 25 is
        // refused. Returning fewer bytes than were offered makes libcurl end the transfer.
        transport->responseTooLarge_ = true;
        return 0;
    }
    try {
        transport->response_.put(data, bytes);
    } catch (...) {
        // An exception must not pass through libcurl's C code, so a failed append is reported as a
        // refused chunk.
        return 0;
    }
    return bytes;
}

// libcurl calls this once for each header line, including those of redirect responses, so the list
// can hold several status lines. The blank line that ends a header block is dropped.
std::size_t HttpTransport::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transport = static_cast<HttpTransport*>(self);
    const std::size_t bytes = size * count;
    try {
        std::string line = trimEnd(data, bytes);
        if (!line.empty()) {
            transport->responseHeaders_.push_back(std::move(line));
        }
    } catch (...) {
        return 0;
    }
    return bytes;
}

int HttpTransport::onProgress(void* self, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
    const auto* transport = static_cast<HttpTransport*>(self);
    // A non-zero return aborts the transfer. Nothing here resets the flag, so it also stops later
    // transfers until requestAbort(false) is called.
    if (transport->abortRequested_.load()) return 1;
    // With a delay of 2 s and the flag set 0.5 s into a transfer, the transfer may go on until 2 s
    // after its start.
    const bool shared = transport->sharedAbort_ != nullptr && transport->sharedAbort_->load() &&
                        std::chrono::steady_clock::now() - transport->transferStart_ >= transport->sharedAbortAfter_;
    return shared ? 1 : 0;
}

int HttpTransport::onTrace(CURL* handle, int type, char* data, std::size_t size, void* self) {
    return traceToLog(handle, type, data, size, static_cast<HttpTransport*>(self)->log_);
}

int traceToLog(CURL* handle, int type, char* data, std::size_t size, void* logPointer) {
    Log* log = static_cast<Log*>(logPointer);
    if (log == nullptr || !log->isEnabled(Log::LOG_DEBUG)) {
        return 0;
    }
    const char* marker;
    switch (type) {
        case CURLINFO_TEXT:
            marker = "";
            break;
        case CURLINFO_HEADER_IN:
            marker = "< ";
            break;
        case CURLINFO_HEADER_OUT:
            marker = "> ";
            break;
        default:
            return 0;  // bodies and TLS records are not traced
    }
    try {
        const auto address = reinterpret_cast<std::uintptr_t>(handle);
        // Folds the handle's address into 32 bits as a tag that groups the lines of one handle:
        // 0x00007f1234567890 gives 34560782.
        const unsigned id = static_cast<unsigned>((address >> 32) ^ (address & 0xffffffffu));
        // Authorization and proxy credentials never reach the log.
        const std::string text = http::redactHeaderLines(trimBoth(data, size));
        log->logf(Log::LOG_DEBUG, "[cURL/%08x] %s%s", id, marker, text.c_str());
    } catch (...) {
    }
    // libcurl expects 0 from a trace callback, so even a failure while building or writing the
    // line is swallowed and the transfer carries on.
    return 0;
}

}  // namespace util

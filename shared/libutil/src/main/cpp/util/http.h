// A small synchronous HTTP client over one libcurl easy handle. Build a
// request, set method, time-outs, proxy, verification, debug log, URL and
// headers, perform it and read the response (status, content type, body).
// A request and its responses belong to one thread at a time; copies of a
// request share one handle. Only http and https are spoken; TLS peers are
// verified unless switched off; a status of 400 or more is a response, not an
// error. libcurl failures raise util::http::HttpException, an unresolvable host
// util::http::HostNotFoundException.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/Log.h"
#include "util/http/HostNotFoundException.h"

namespace util {
namespace http {

enum HttpMethod { GET = 0, HEAD = 1, POST = 2 };

// The libcurl option that selects the method. Throws IllegalArgumentException
// for other values.
int get_curl_method(HttpMethod method);

// The one process-wide libcurl initialisation (CURL_GLOBAL_ALL), shared by the
// HTTP client, the transport and the agents. globalInit does the work once
// until globalCleanup and answers libcurl's code (0 when already done);
// initCurlOnce ignores a refusal (the next curl_easy_init then fails and is
// reported there). Safe from any thread.
int globalInit();
void globalCleanup();
bool isGloballyInitialized();
void initCurlOnce();

// Bodies larger than this fail the transfer instead of filling memory.
constexpr std::size_t MAX_RESPONSE_BODY_SIZE = 16 * 1024 * 1024;

class HttpResponse {
public:
    struct Impl;
    explicit HttpResponse(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

    long getStatusCode() const;
    std::string getContentType() const;
    const unsigned char* getBody() const;
    std::size_t getBodySize() const;

private:
    std::shared_ptr<Impl> impl_;
};

class HttpRequest {
public:
    HttpRequest();

    HttpRequest& setMethod(HttpMethod method);
    // Microseconds; 0 means no limit; a positive value below 1 ms counts as 1 ms.
    HttpRequest& setTimeout(std::int64_t microseconds);
    HttpRequest& setConnectTimeout(std::int64_t microseconds);
    // "" switches every proxy off, also one named by the environment.
    HttpRequest& setProxy(const char* proxy);
    HttpRequest& setVerifyPeer(bool verify);
    // Verifies the peer (and its name) against the certificates of this PEM
    // file alone, not the system's store.
    HttpRequest& setCaFile(const std::string& path);
    // Traces the transfer at debug level into the log (may be null); secrets
    // in header lines are masked.
    HttpRequest& setDebugLog(Log* log);
    HttpRequest& setUrl(const std::string& url);
    // Replaces the header lines; an empty list keeps the previous ones.
    HttpRequest& setHeaders(const std::vector<std::string>& headers);
    // Bodies larger than this (at most MAX_RESPONSE_BODY_SIZE) fail the transfer.
    HttpRequest& setMaxBodySize(std::size_t bytes);
    // Sends the body (not copied; it must live until the call returns) when
    // given, then executes.
    HttpResponse perform(const void* body = nullptr, std::size_t size = 0);
    HttpResponse execute();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Masks secret values (credentials, cookies, tokens) in a block of header
// lines as traced by the debug log.
std::string redactHeaderLines(const std::string& lines);

}  // namespace http
}  // namespace util

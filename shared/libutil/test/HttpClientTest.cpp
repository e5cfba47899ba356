/*
 * Drives the HTTP client against servers started on the loopback address, so that apart from one
 * lookup of a host name no network is needed. LoopbackServer answers plain HTTP in a thread,
 * chooses its reply by path and keeps the last request for inspection. HttpsServer runs a Python
 * script as a child process with a certificate made on the spot. The tests look at both ends: what
 * the client returns or throws, and what arrived at the server or in the debug log. HTTP error
 * statuses count as responses, while failed transfers are exceptions.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"
#include "util/IllegalArgumentException.h"
#include "util/http.h"

namespace {

// Returns a listening socket and stores its port, or returns -1 and leaves port as it was. From
// listen on, the kernel completes connections by itself, even if nobody ever calls accept.
int listenLoopback(int& port) {
    // Close-on-exec keeps the socket out of the programs that tests start.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, so parallel test runs do not collide. getsockname
    // below tells which it was.
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A one-connection-at-a-time HTTP/1.1 server on 127.0.0.1 answering by path.
class LoopbackServer {
public:
    LoopbackServer() {
        // The socket has to exist before the thread starts, because run polls it, and url needs
        // the port as soon as the constructor returns.
        fd_ = listenLoopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackServer() {
        // The order matters: the flag ends the loop in run, join waits for that, and only then may
        // the descriptor be closed. Closed earlier, its number could be reused while the thread
        // still polls it.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string lastRequest() {
        // The server thread writes this text, so it is copied under the lock. It is stored before
        // the reply goes out, so a test whose execute has returned sees its own request.
        std::lock_guard<std::mutex> guard(mutex_);
        return last_;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // Waking every 50 ms lets the loop notice the stop flag even when no client connects.
            if (poll(&p, 1, 50) <= 0) continue;
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            // serve may return early at any failure, so the connection is closed here and in no
            // other place.
            serve(client);
            close(client);
        }
    }

    void serve(int client) {
        std::string request;
        char buffer[65536];
        size_t headerEnd = std::string::npos;
        size_t contentLength = 0;
        while (true) {
            // The request is complete once the blank line and the announced body are in. With the
            // headers ending at 100 and a length of 14 that means 118 bytes, the 4 being the blank
            // line's characters. Without a length field the body counts as empty.
            if (headerEnd != std::string::npos && request.size() >= headerEnd + 4 + contentLength) break;
            pollfd p{client, POLLIN, 0};
            // A client that falls silent is dropped after 5 seconds, as otherwise the destructor
            // would wait for this thread for ever.
            if (poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<size_t>(n));
            if (headerEnd == std::string::npos) {
                headerEnd = request.find("\r\n\r\n");
                if (headerEnd != std::string::npos) {
                    const size_t field = request.find("Content-Length: ");
                    // A match behind the header end would belong to the body and must not count.
                    // The 16 below is the length of the field name with its colon and space.
                    if (field != std::string::npos && field < headerEnd) {
                        contentLength = std::strtoul(request.c_str() + field + 16, nullptr, 10);
                    }
                }
            }
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            last_ = request;
        }
        const std::string line = request.substr(0, request.find("\r\n"));
        // Takes what lies between the first and the last space. In "GET /hello HTTP/1.1" these are
        // at 3 and 10, so 6 characters are read from position 4.
        const std::string path = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
        std::string status = "200 OK";
        std::string type = "Content-Type: text/plain\r\n";
        std::string body = "hello";
        if (path == "/missing") {
            status = "404 Not Found";
            body = "no such thing";
        } else if (path == "/notype") {
            type.clear();
        } else if (path == "/echo") {
            body = request.substr(headerEnd + 4);
            type = "Content-Type: application/octet-stream\r\n";
        } else if (path == "/big") {
            body.assign(300000, 'b');
            // Changes each seventh byte, beginning with an 'a' at position 0, then 'h' at 7 and
            // 'o' at 14. The first one is checked by GetHeadAndPost.
            for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
        } else if (path == "/huge") {
            // One byte over the client's cap is the smallest body that has to be refused.
            body.assign(util::http::MAX_RESPONSE_BODY_SIZE + 1, 'h');
        }
        // The cookie is there for DebugTraceMasksSecrets, which must not find its value in the
        // log.
        std::string response = "HTTP/1.1 " + status + "\r\n" + type + "Set-Cookie: session=s3cr3t\r\n" +
                               "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        // A HEAD reply announces the length of the body but must not send it.
        if (line.compare(0, 4, "HEAD") != 0) response += body;
        size_t sent = 0;
        while (sent < response.size()) {
            // A client may hang up early, as it does with the oversized body. The flag then makes
            // send return an error where a SIGPIPE would end the whole test program. A short send
            // is continued by the loop.
            const ssize_t n = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string last_;
    std::thread thread_;
};

std::string bodyOf(const util::http::HttpResponse& response) {
    // The length is passed explicitly, so zero bytes inside the body survive.
    return std::string(reinterpret_cast<const char*>(response.getBody()), response.getBodySize());
}

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Keep the resolver quick where no network exists.
        setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    }
    // The framework builds a new fixture for each test, so each test gets its own server, port and
    // recorded request.
    LoopbackServer server_;
};

TEST_F(HttpClientTest, GetHeadAndPost) {
    util::http::HttpRequest request;
    // Times are in microseconds: 10 seconds for the whole transfer and 5 for connecting.
    request.setMethod(util::http::GET).setProxy("").setTimeout(10000000).setConnectTimeout(5000000);
    request.setHeaders({"X-Probe: one"});
    util::http::HttpResponse response = request.setUrl(server_.url("/hello")).execute();
    EXPECT_EQ(200, response.getStatusCode());
    EXPECT_EQ("text/plain", response.getContentType());
    EXPECT_EQ("hello", bodyOf(response));
    EXPECT_NE(std::string::npos, server_.lastRequest().find("GET /hello HTTP/1.1"));
    EXPECT_NE(std::string::npos, server_.lastRequest().find("X-Probe: one"));

    // An empty header list keeps the previous lines.
    request.setHeaders({});
    request.setUrl(server_.url("/big")).execute();
    EXPECT_NE(std::string::npos, server_.lastRequest().find("X-Probe: one"));
    // Runs the same request object again without setting anything, so method, address and headers
    // must last from one call to the next.
    util::http::HttpResponse big = request.execute();
    ASSERT_EQ(300000u, big.getBodySize());
    EXPECT_EQ('a', bodyOf(big)[0]);
    EXPECT_EQ("hello", bodyOf(response)) << "each response keeps its own body";

    util::http::HttpResponse head = request.setMethod(util::http::HEAD).setUrl(server_.url("/hello")).execute();
    EXPECT_EQ(200, head.getStatusCode());
    // The server still announces 5 bytes for this path, and the client must neither wait for them
    // nor report them.
    EXPECT_EQ(0u, head.getBodySize());
    EXPECT_NE(std::string::npos, server_.lastRequest().find("HEAD /hello"));

    util::http::HttpRequest post;
    // The explicit 14 counts 6 letters, the zero byte and 7 letters. Without it the string would
    // stop at the zero byte, and the test would say nothing about binary data.
    const std::string payload = std::string("binary\0payload", 14);
    util::http::HttpResponse echoed = post.setMethod(util::http::POST)
                                          .setProxy("")
                                          .setUrl(server_.url("/echo"))
                                          .perform(payload.data(), payload.size());
    EXPECT_EQ(payload, bodyOf(echoed));
    EXPECT_EQ("application/octet-stream", echoed.getContentType());
    // A null body keeps the earlier POST fields.
    EXPECT_EQ(payload, bodyOf(post.perform(nullptr, 0)));
}

TEST_F(HttpClientTest, ErrorStatusIsAResponse) {
    util::http::HttpRequest request;
    util::http::HttpResponse response = request.setProxy("").setUrl(server_.url("/missing")).execute();
    // An HTTP error status is no exception, and the body that explains it stays readable.
    EXPECT_EQ(404, response.getStatusCode());
    EXPECT_EQ("no such thing", bodyOf(response));
    util::http::HttpResponse untyped = request.setUrl(server_.url("/notype")).execute();
    EXPECT_EQ("", untyped.getContentType());
}

TEST_F(HttpClientTest, SilentListenerTimesOut) {
    int port = 0;
    const int silent = listenLoopback(port);  // accepts in the kernel, never answers
    ASSERT_GE(silent, 0);
    util::http::HttpRequest request;
    // The limit is 300 ms. The connection itself succeeds, so it is the wait for an answer that
    // runs out.
    request.setProxy("").setUrl("http://127.0.0.1:" + std::to_string(port) + "/").setTimeout(300000);
    const auto start = std::chrono::steady_clock::now();
    try {
        request.execute();
        FAIL() << "no exception";
    } catch (const util::http::HostNotFoundException&) {
        // This handler stands before the general one, so a wrongly chosen exception type is
        // reported and not taken for the expected error.
        FAIL() << "a time-out is not a missing host";
    } catch (const util::BaseException& e) {
        // Position 0 means the message begins with this text, and more may follow it.
        EXPECT_EQ(0u, e.getMessage().find("curl_easy_perform() failed: Timeout was reached"));
    }
    // The bound is far above 300 ms, so a slow machine passes, but a limit read in a larger unit
    // does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // 999 microseconds is still a limit (1 ms), not "no time-out".
    request.setTimeout(999);
    EXPECT_THROW(request.execute(), util::BaseException);
    close(silent);
}

TEST_F(HttpClientTest, UnresolvableHostRaisesNotFound) {
    util::http::HttpRequest request;
    // The top-level domain .invalid is reserved and never resolves.
    request.setProxy("").setUrl("http://kestrova-test.invalid/").setTimeout(20000000);
    try {
        request.execute();
        FAIL() << "no exception";
    } catch (const util::http::HostNotFoundException& e) {
        EXPECT_STREQ("HostNotFoundException", e.getName());
        EXPECT_EQ("curl_easy_perform() failed: Couldn't resolve host name", e.getMessage());
    }
}

TEST_F(HttpClientTest, OnlyHttpAndHttps) {
    util::http::HttpRequest request;
    // The file exists on any usual Linux system, so a failure here comes from the refused scheme
    // and not from a missing file.
    request.setUrl("file:///etc/passwd");
    EXPECT_THROW(request.execute(), util::BaseException);
    EXPECT_THROW(util::http::get_curl_method(static_cast<util::http::HttpMethod>(3)), util::IllegalArgumentException);
}

TEST_F(HttpClientTest, BodyIsCapped) {
    util::http::HttpRequest request;
    request.setProxy("").setUrl(server_.url("/huge"));
    try {
        request.execute();
        FAIL() << "no exception";
    } catch (const util::BaseException& e) {
        // Going over the cap breaks off the transfer, so it surfaces as a failed transfer and not
        // as a shortened body.
        EXPECT_NE(std::string::npos, e.getMessage().find("curl_easy_perform() failed"));
    }
}

TEST_F(HttpClientTest, DebugTraceMasksSecrets) {
    // The request keeps the pointer given to setDebugLog between calls. A log declared before the
    // request is destroyed after it.
    testsupport::RecordingLog log(util::Log::LOG_DEBUG);
    util::http::HttpRequest request;
    request.setProxy("").setDebugLog(&log).setUrl(server_.url("/hello"));
    request.setHeaders({"Authorization: Bearer abc123", "X-Auth-Token: tok999", "Cookie: c=1", "X-Plain: visible"});
    request.execute();
    const std::string trace = log.joined();
    // The trace marks sent lines with ">" and received ones with "<".
    EXPECT_NE(std::string::npos, trace.find("[cURL] > GET /hello")) << trace;
    EXPECT_NE(std::string::npos, trace.find("[cURL] < HTTP/1.1 200 OK")) << trace;
    EXPECT_NE(std::string::npos, trace.find("Authorization: <redacted>")) << trace;
    EXPECT_NE(std::string::npos, trace.find("X-Plain: visible")) << trace;
    // The first three values come from request headers, the last from the server's Set-Cookie
    // line, so masking is checked in both directions.
    for (const char* secret : {"abc123", "tok999", "c=1", "s3cr3t"}) {
        EXPECT_EQ(std::string::npos, trace.find(secret)) << secret << " in " << trace;
    }
    // Masking concerns the log alone, and the server must still receive the real value.
    EXPECT_NE(std::string::npos, server_.lastRequest().find("Authorization: Bearer abc123"));

    // A log whose threshold is above debug gets nothing.
    testsupport::RecordingLog quiet(util::Log::LOG_NONE);
    request.setDebugLog(&quiet).execute();
    EXPECT_TRUE(quiet.empty());
    request.setDebugLog(nullptr).execute();
}

// A self-signed certificate for 127.0.0.1 and an HTTPS server using it, run as
// a child process.
class HttpsServer {
public:
    HttpsServer() {
        // The key is left without a passphrase so that the server can load it unattended. The
        // address is also entered as an alternative name, because clients look for an IP address
        // there.
        const std::string make =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
            dir_.at("key.pem") + "' -out '" + dir_.at("cert.pem") + "' >/dev/null 2>&1";
        // Any early return leaves port at 0, which the test checks before it sends anything.
        if (testsupport::runShell(make).exitCode != 0) return;
        int input[2];
        int output[2];
        if (pipe(input) != 0 || pipe(output) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            // If the child kept the write end of its own input, it would never see the end of that
            // input after the parent closed its side.
            close(input[1]);
            close(output[0]);
            const std::string script = testsupport::testDataPath("http/https_server.py");
            const std::string cert = dir_.at("cert.pem");
            const std::string key = dir_.at("key.pem");
            execlp("python3", "python3", script.c_str(), cert.c_str(), key.c_str(), static_cast<char*>(nullptr));
            // Reached only if python3 could not be started. _exit skips the clean-up inherited
            // from the parent, which would otherwise run a second time in the child.
            _exit(127);
        }
        close(input[0]);
        // With the parent's copy of the write end closed, a child that dies early gives the read
        // below an end of file and not an endless wait.
        close(output[1]);
        stdinOfChild_ = input[1];
        // The child prints its port as the first line, which is read byte by byte up to the
        // newline. The zeroed array keeps the text terminated, since at most 31 characters are
        // stored. If nothing arrives, atoi yields 0.
        char line[32] = {};
        ssize_t n = 0;
        size_t used = 0;
        while (used < sizeof line - 1 && (n = read(output[0], line + used, 1)) == 1 && line[used] != '\n') ++used;
        close(output[0]);
        port = std::atoi(line);
    }
    ~HttpsServer() {
        // The child gets the end of its input first, and then waitpid blocks until it has exited.
        // Waiting first would hang. The scratch directory is removed after this body, when the
        // server no longer needs its key.
        if (stdinOfChild_ >= 0) close(stdinOfChild_);
        // The check also keeps a failed start away from waitpid, where -1 would mean any child of
        // the test program.
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/"; }

    int port = 0;

private:
    testsupport::ScratchDirectory dir_{"kestrova-tls"};
    pid_t pid_ = -1;
    int stdinOfChild_ = -1;
};

TEST(HttpsClientTest, PeersAreVerifiedByDefault) {
    HttpsServer server;
    ASSERT_GT(server.port, 0);
    util::http::HttpRequest request;
    request.setProxy("").setUrl(server.url()).setTimeout(20000000);
    try {
        request.execute();
        FAIL() << "an unknown certificate was accepted";
    } catch (const util::BaseException& e) {
        EXPECT_EQ(0u, e.getMessage().find("curl_easy_perform() failed: "));
    }
    // The same request now succeeds with nothing but verification switched off, so the failure
    // before it came from the certificate and not from a broken server.
    util::http::HttpResponse response = request.setVerifyPeer(false).execute();
    EXPECT_EQ(200, response.getStatusCode());
    EXPECT_EQ("secure", bodyOf(response));
}

TEST(HttpRedactionTest, Lines) {
    // Only the value is replaced: the field name, the line breaks and the last line without a
    // break stay as they were.
    EXPECT_EQ("GET / HTTP/1.1\r\nProxy-Authorization: <redacted>\r\nHost: h",
              util::http::redactHeaderLines("GET / HTTP/1.1\r\nProxy-Authorization: Basic eDp5\r\nHost: h"));
    EXPECT_EQ("x-api-key: <redacted>", util::http::redactHeaderLines("x-api-key: k"));
    // A field that carries no secret passes through unchanged.
    EXPECT_EQ("Accept: */*", util::http::redactHeaderLines("Accept: */*"));
}

}  // namespace

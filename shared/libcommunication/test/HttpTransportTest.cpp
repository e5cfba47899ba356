#include "util/HttpTransport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "CommunicationTestSupport.h"
#include "testserver/TestServer.h"
#include "testserver/TlsConnection.h"
#include "util/CurlException.h"
#include "util/UrlAvailability.h"

using communicationtest::RecordingLog;
using communicationtest::TestCertificates;
using testserver::Action;
using testserver::TestServer;

namespace {

// A port nobody listens on.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The server's answer to one post: a status and, for a redirect, where to.
Action answer(int status, std::string location = std::string()) {
    Action action;
    action.status = status;
    action.location = std::move(location);
    return action;
}

const std::string PAYLOAD = std::string("\x0a\x00", 2);  // an EnvelopeContainer with one empty envelope

class HttpTransportTest : public ::testing::Test {
protected:
    void SetUp() override { server_.start(); }
    std::string url() const { return server_.url() + "/communication"; }
    TestServer server_;
};

TEST_F(HttpTransportTest, postsWithTheAgentsHeadersAndReadsTheResponse) {
    util::HttpTransport transport(url(), true, nullptr, nullptr, nullptr);
    transport.setUserAgent("vemor 1.2.3 0x00000001 tenant");
    transport.addHeader("X-Client-Host", "host");
    transport.perform(PAYLOAD.data(), PAYLOAD.size());
    EXPECT_EQ(transport.getStatusText(), "OK");
    const auto requests = server_.httpRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/communication");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/bin");
    EXPECT_FALSE(requests[0].hasHeader("Accept"));
    EXPECT_EQ(requests[0].header("User-Agent"), "vemor 1.2.3 0x00000001 tenant");
    EXPECT_EQ(requests[0].header("X-Client-Host"), "host");

    // read hands out what is left, then nothing.
    const std::size_t total = transport.available();
    char first[2];
    EXPECT_EQ(transport.read(first, sizeof first), std::min<std::size_t>(2, total));
    std::string rest(total + 10, '\0');
    EXPECT_EQ(transport.read(&rest[0], rest.size()), total - std::min<std::size_t>(2, total));
    EXPECT_EQ(transport.read(&rest[0], rest.size()), 0u);
    EXPECT_GT(transport.takeTransferCounters().uploadedBytes, 0u);
    EXPECT_EQ(transport.takeTransferCounters().uploadedBytes, 0u);
}

TEST_F(HttpTransportTest, failuresCarryTheSpecifiedTexts) {
    util::HttpTransport transport(url(), true, nullptr, nullptr, nullptr);
    server_.script().pushAction(answer(500));
    try {
        transport.perform(PAYLOAD.data(), PAYLOAD.size());
        FAIL() << "no exception";
    } catch (const util::CurlException&) {
        FAIL() << "a status is no transfer error";
    } catch (const util::HttpTransportException& error) {
        EXPECT_STREQ(error.what(), "non-success http response: 500 Internal Server Error");
    }
    EXPECT_EQ(transport.available(), 0u);
    // The transport stays usable.
    transport.perform(PAYLOAD.data(), PAYLOAD.size());

    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/communication";
    util::HttpTransport nobody(refused, true, nullptr, nullptr, nullptr);
    try {
        nobody.perform(PAYLOAD.data(), PAYLOAD.size());
        FAIL() << "no exception";
    } catch (const util::CurlException& error) {
        EXPECT_EQ(error.getCode(), CURLE_COULDNT_CONNECT);
        EXPECT_NE(std::string(error.what()).find("unable to perform request using " + refused + ": "),
                  std::string::npos)
            << error.what();
    }
}

TEST_F(HttpTransportTest, aRedirectIsFollowedAsAPostWithinItsScheme) {
    util::HttpTransport transport(url(), true, nullptr, nullptr, nullptr);
    server_.script().pushAction(answer(301, server_.url() + "/elsewhere/communication"));
    transport.perform(PAYLOAD.data(), PAYLOAD.size());
    const auto requests = server_.httpRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/elsewhere/communication");
    EXPECT_EQ(server_.postCount(), 2u);

    // A redirect loop ends.
    for (int i = 0; i < 20; ++i) {
        server_.script().pushAction(answer(307, url()));
    }
    try {
        transport.perform(PAYLOAD.data(), PAYLOAD.size());
        FAIL() << "no exception";
    } catch (const util::CurlException& error) {
        EXPECT_EQ(error.getCode(), CURLE_TOO_MANY_REDIRECTS);
    }
}

TEST_F(HttpTransportTest, theAbortFlagsEndAStalledPostAndSpareALiveOne) {
    // The transport's own flag stops at once; the owner's shared flag, which
    // other threads set without touching the transport, stops a transfer only
    // once it has run for the given time.
    struct Case {
        const char* name;
        bool stall;
        bool shared;
        std::int64_t sharedAfterMicros;
        bool answered;
    };
    const Case cases[] = {
        {"own flag, stalled", true, false, 0, false},
        {"shared flag, stalled", true, true, 500000, false},
        {"shared flag, slow but alive", false, true, 3000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> ownerFlag{false};
        util::HttpTransport transport(url(), true, nullptr, nullptr, nullptr);
        transport.setSharedAbort(&ownerFlag, c.sharedAfterMicros);
        Action action;
        action.stall = c.stall;
        action.delayMillis = c.stall ? 0 : 1200;
        server_.script().pushAction(action);
        std::thread aborter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (c.shared) {
                ownerFlag.store(true);
            } else {
                transport.requestAbort(true);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        transport.perform(PAYLOAD.data(), PAYLOAD.size());
        aborter.join();
        // A stall lasts until the server stops; libcurl looks at the flags about once a second.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        if (c.answered) {
            EXPECT_EQ(transport.getStatusText(), "OK");
        } else {
            EXPECT_EQ(transport.available(), 0u);
            EXPECT_THROW(transport.getStatusText(), util::HttpTransportException);
        }
    }
}

TEST_F(HttpTransportTest, theResponseBodyIsCapped) {
    util::HttpTransport transport(url(), true, nullptr, nullptr, nullptr, 4);
    server_.script().addServerRequest(9, std::string());  // makes the answer longer than 4 bytes
    const std::string request("\x0a\x0a\x12\x08\x28\x02\x48\x09\x52\x00\x38\x01", 12);
    EXPECT_THROW(transport.perform(request.data(), request.size()), util::CurlException);
    EXPECT_EQ(transport.available(), 0u);
}

TEST_F(HttpTransportTest, theVerboseTraceNeverShowsCredentials) {
    RecordingLog log(util::Log::LOG_DEBUG);
    util::HttpTransport transport(url(), true, nullptr, nullptr, &log);
    transport.addHeader("Authorization", "Basic dGVuYW50OnNlY3JldA==");
    transport.setVerbose(true);
    transport.perform(PAYLOAD.data(), PAYLOAD.size());
    EXPECT_TRUE(log.contains("> POST /communication"));
    EXPECT_TRUE(log.contains("Authorization: <redacted>"));
    EXPECT_FALSE(log.contains("dGVuYW50OnNlY3JldA=="));
}

class HttpsTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto context = std::make_shared<testserver::TlsContext>(certificates_.path("server.pem"),
                                                                certificates_.path("server.key"));
        server_.setConnectionFactory([context](int fd) {
            return std::unique_ptr<testserver::Connection>(new testserver::TlsConnection(context, fd));
        });
        server_.start();
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(server_.port()) + "/communication"; }
    TestCertificates certificates_;
    TestServer server_;
};

TEST_F(HttpsTransportTest, postsOverTlsVerifiedAgainstTheConfiguredCa) {
    util::HttpTransport transport(url(), true, nullptr, certificates_.path("ca.pem").c_str(), nullptr);
    transport.perform(PAYLOAD.data(), PAYLOAD.size());
    EXPECT_EQ(server_.postCount(), 1u);

    util::HttpTransport wrongCa(url(), true, nullptr, certificates_.path("other.pem").c_str(), nullptr);
    try {
        wrongCa.perform(PAYLOAD.data(), PAYLOAD.size());
        FAIL() << "no exception";
    } catch (const util::CurlException& error) {
        EXPECT_EQ(error.getCode(), CURLE_PEER_FAILED_VERIFICATION) << error.what();
    }
}

// Posts and URL probes follow a redirect alike: from http to https, never
// from https to http; so a URL that passes the probe also takes the posts.
TEST_F(HttpsTransportTest, redirectsMoveFromHttpToHttpsOnlyForPostsAndProbesAlike) {
    const std::string ca = certificates_.path("ca.pem");
    auto tlsFactory = [context = std::make_shared<testserver::TlsContext>(certificates_.path("server.pem"),
                                                                          certificates_.path("server.key"))](int fd) {
        return std::unique_ptr<testserver::Connection>(new testserver::TlsConnection(context, fd));
    };
    auto tlsUrl = [](const TestServer& server) {
        return "https://127.0.0.1:" + std::to_string(server.port()) + "/communication";
    };
    struct Case {
        const char* name;
        bool fromTls;
        bool followed;
    };
    const Case cases[] = {{"http to https", false, true}, {"https to http", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target answers posts and probes; the origin redirects both there.
        TestServer target;
        if (!c.fromTls) target.setConnectionFactory(tlsFactory);
        target.start();
        const std::string targetUrl = c.fromTls ? target.url() + "/communication" : tlsUrl(target);
        TestServer::Options redirecting;
        redirecting.headStatus = 301;
        redirecting.headLocation = targetUrl;
        TestServer origin(redirecting);
        if (c.fromTls) origin.setConnectionFactory(tlsFactory);
        origin.start();
        const std::string originUrl = c.fromTls ? tlsUrl(origin) : origin.url() + "/communication";
        origin.script().pushAction(answer(301, targetUrl));

        util::HttpTransport transport(originUrl, true, nullptr, ca.c_str(), nullptr);
        if (c.followed) {
            EXPECT_NO_THROW(transport.perform(PAYLOAD.data(), PAYLOAD.size()));
        } else {
            EXPECT_THROW(transport.perform(PAYLOAD.data(), PAYLOAD.size()), util::CurlException);
        }
        EXPECT_EQ(target.postCount(), c.followed ? 1u : 0u);

        util::UrlAvailability::ProbeSettings settings;
        settings.caFile = ca;
        const auto results = util::UrlAvailability::probeUrls(settings, {originUrl}, 10000000);
        ASSERT_EQ(results.count(originUrl), 1u);
        EXPECT_EQ(results.at(originUrl).status,
                  c.followed ? util::UrlAvailability::AVAILABLE : util::UrlAvailability::NOT_AVAILABLE)
            << results.at(originUrl).message;
        if (!c.followed) {
            EXPECT_TRUE(target.httpRequests().empty());
        }
    }
}

TEST_F(HttpsTransportTest, aServerThatSpeaksOnlyTls11IsRefused) {
    const int port = closedPort();
    const pid_t child = fork();
    if (child == 0) {
        execlp("openssl", "openssl", "s_server", "-quiet", "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0", "-accept",
               std::to_string(port).c_str(), "-cert", certificates_.path("server.pem").c_str(), "-key",
               certificates_.path("server.key").c_str(), "-www", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    const std::string target = "https://127.0.0.1:" + std::to_string(port) + "/communication";
    // Wait until it listens (a refused connection is a different failure).
    int code = CURLE_COULDNT_CONNECT;
    for (int attempt = 0; attempt < 100 && code == CURLE_COULDNT_CONNECT; ++attempt) {
        util::HttpTransport transport(target, true, nullptr, certificates_.path("ca.pem").c_str(), nullptr);
        try {
            transport.perform(PAYLOAD.data(), PAYLOAD.size());
            code = CURLE_OK;
        } catch (const util::CurlException& error) {
            code = error.getCode();
            if (code == CURLE_COULDNT_CONNECT) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(code, CURLE_SSL_CONNECT_ERROR);
}

}  // namespace

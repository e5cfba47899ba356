#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "CommunicationTestSupport.h"
#include "DispatcherFixture.h"
#include "testserver/TlsConnection.h"
#include "util/UrlAvailability.h"

namespace {

using communicationtest::DispatcherTest;
using communicationtest::TestCertificates;
using testserver::TestServer;

// A test server whose HEAD probes get `status`.
std::unique_ptr<TestServer> probeServer(int status) {
    TestServer::Options options;
    options.headStatus = status;
    auto server = std::make_unique<TestServer>(options);
    server->start();
    return server;
}

std::string endpoint(const TestServer& server) { return server.url() + "/communication"; }

// Accepts connections into its backlog and never answers.
class SilentListener {
public:
    SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/communication"; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

class UrlSwitchTest : public DispatcherTest {
protected:
    std::string currentUrl() { return dispatcher_->getCurrentUrl().value_or(""); }
};

TEST_F(UrlSwitchTest, theFirstAnsweringUrlInListOrderWins) {
    struct Case {
        int statusA;
        int statusB;
        bool expectB;
    };
    // Only B answers, with 204; both answer: A (list order, not answer order).
    for (const Case& c : {Case{503, 204, true}, Case{200, 200, false}}) {
        auto a = probeServer(c.statusA);
        auto b = probeServer(c.statusB);
        createDispatcher(communicationtest::DispatcherSizes());
        const util::UrlAvailability::Result result =
            dispatcher_->initialize({endpoint(*a), endpoint(*b)}, -1, false, "", "", "", nullptr);
        EXPECT_EQ(result.status, util::UrlAvailability::AVAILABLE);
        EXPECT_EQ(result.message, "");
        EXPECT_EQ(currentUrl(), endpoint(c.expectB ? *b : *a));
        dispatcher_->shutdown(false);
        dispatcher_.reset();
    }
}

TEST_F(UrlSwitchTest, nothingAnsweringReturnsToTheFirstUrlAndLogsItOnce) {
    auto down = probeServer(503);
    SilentListener silent;
    const auto started = std::chrono::steady_clock::now();
    const util::UrlAvailability::Result result =
        dispatcher_->initialize({endpoint(*down), silent.url()}, -1, true, "", "", "", nullptr);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.status, util::UrlAvailability::NOT_AVAILABLE);
    EXPECT_NE(result.message.find("timed out"), std::string::npos) << result.message;
    EXPECT_EQ(currentUrl(), endpoint(*down));
    // All probes run at once with a 2 s limit each.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::milliseconds(6000));
    EXPECT_TRUE(agent_.log.contains("URL " + endpoint(*down) + " not working"));
    // Within the hour a failing URL is not logged again.
    agent_.log.clear();
    dispatcher_->switchUrl(1, true);
    EXPECT_FALSE(agent_.log.contains("not working"));
}

TEST_F(UrlSwitchTest, aCertificateFailureSwitchesToTheFallbackCa) {
    TestCertificates certificates;
    auto context =
        std::make_shared<testserver::TlsContext>(certificates.path("server.pem"), certificates.path("server.key"));
    TestServer tls;
    tls.setConnectionFactory([context](int fd) {
        return std::unique_ptr<testserver::Connection>(new testserver::TlsConnection(context, fd));
    });
    tls.start();
    const std::string url = "https://127.0.0.1:" + std::to_string(tls.port()) + "/communication";
    const std::string fallback = certificates.path("ca.pem");
    const util::UrlAvailability::Result result =
        dispatcher_->initialize({url}, -1, true, "", certificates.path("other.pem"), fallback, nullptr);
    EXPECT_EQ(result.status, util::UrlAvailability::AVAILABLE) << result.message;
    EXPECT_TRUE(agent_.log.contains("Certificate check failed"));
    EXPECT_TRUE(agent_.log.contains("Switching cainfo to: " + fallback));
    EXPECT_EQ(currentUrl(), url);

    // Without a fallback the certificate failure is the result.
    dispatcher_->shutdown(false);
    createDispatcher(communicationtest::DispatcherSizes());
    const util::UrlAvailability::Result failed =
        dispatcher_->initialize({url}, -1, true, "", certificates.path("other.pem"), "", nullptr);
    EXPECT_EQ(failed.status, util::UrlAvailability::CERTIFICATE_FAILED);
}

}  // namespace

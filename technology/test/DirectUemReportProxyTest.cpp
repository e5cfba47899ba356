/*
 * Sends messages through the proxy and a real dispatcher to a test server, then reads the records
 * that arrived there. The server has to start first because the dispatcher is initialized with its
 * URL, and the proxy gets a function that returns the dispatcher. Sending only queues a message,
 * so the tests flush and wait before they look at the records.
 */
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FixedClusterClock.h"
#include "agent/communication/ICommunication.h"
#include "agent/communication/dispatcher/CoreDispatcher.h"
#include "testserver/TestServer.h"
#include "testsupport/RecordingLog.h"
#include "uem/DirectUemReportProxy.h"
#include "util/FlagRegistry.h"

namespace technologytest {
namespace {

namespace ac = agent::communication;

// The agent as the dispatcher sees it.
class StandInAgent : public ac::ICommunication {
public:
    util::Log* getLog() override { return &log; }
    util::FlagRegistry& getFlagRegistry() override { return flags; }
    util::ITimeProvider* getTimeProvider() override { return nullptr; }
    std::int32_t getAgentId() const override { return 0x1a2b; }
    std::string getTenantUUID() const override { return "tenant-uuid"; }
    std::string getTenant() const override { return "tenant-token"; }
    util::IClockProvider* getClusterTimeProvider() override { return &clock; }
    std::uint16_t getCodePage() const override { return 1209; }
    std::string getHostName() const override { return "test-host"; }
    util::Version getAgentVersion() const override { return util::Version("1.20.3.20261213-000000"); }

    testsupport::RecordingLog log{util::Log::LOG_INFO};
    util::FlagRegistry flags;
    technologytest::FixedClusterClock clock;
};

// The first value of a member of a record line, without quotes; empty when absent.
std::string field(const std::string& line, const std::string& name) {
    // The quotes and the colon are part of the key, so a search for target does not stop at
    // targetId.
    const std::string key = "\"" + name + "\":";
    std::size_t at = line.find(key);
    if (at == std::string::npos) return std::string();
    at += key.size();
    if (at < line.size() && line[at] == '"') ++at;
    // Ends at the next quote, comma or brace, so "targetId":"7" and "targetId":7 both give 7.
    // Without such a character the rest of the line is returned. Escaped quotes are not
    // understood.
    return line.substr(at, line.find_first_of("\",}", at) - at);
}

class DirectUemReportProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.start();
        dispatcher_ = std::make_unique<ac::dispatcher::CoreDispatcher>(
            &agent_, 1 << 20, 1 << 20, 1 << 20, false,
            agent_.flags.getIntFlag("native.dispatcher.maxAsyncPayloadSizeInBytes", 524288), 3000000);
        dispatcher_->initialize({server_.url() + "/communication"}, -1, true, "", "", "", nullptr);
        // The function reads dispatcher_ when it is called, not when it is set.
        proxy_.setDispatcherSource([this] { return dispatcher_.get(); });
    }
    void TearDown() override {
        // Shut down while the server still runs, since the dispatcher talks to it.
        dispatcher_->shutdown(false);
        server_.stop();
    }

    // Declared before the dispatcher, which is given its address, and so destroyed after it.
    StandInAgent agent_;
    testserver::TestServer server_;
    std::unique_ptr<ac::dispatcher::CoreDispatcher> dispatcher_;
    uem::DirectUemReportProxy proxy_;
};

TEST_F(DirectUemReportProxyTest, sendAddressesAllServersAnyServerOrOneServerAtNormalPriority) {
    const std::vector<std::uint8_t> bytes{0x15, 0x2b, 0x1a, 0, 0};
    // The first argument picks the target: -1 means all servers, 0 any server, and a positive
    // number such as 7 that one server.
    proxy_.send(-1, 60, bytes);
    proxy_.send(0, 60, bytes);
    proxy_.send(7, 60, bytes);
    dispatcher_->flush();
    // Stops the test when fewer records arrive, as the loop indexes three of them. They are
    // compared in the order of sending.
    ASSERT_TRUE(server_.waitForRecords(3, std::chrono::seconds(20)));
    const std::vector<std::string> records = server_.records();
    struct Expected {
        const char* target;
        const char* targetId;
    };
    const Expected expected[] = {{"ALL_SERVERS", "-1"}, {"ANY_SERVER", "0"}, {"SERVER", "7"}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(records[i]);
        EXPECT_EQ(field(records[i], "contentType"), "UEM");
        EXPECT_EQ(field(records[i], "target"), expected[i].target);
        EXPECT_EQ(field(records[i], "targetId"), expected[i].targetId);
        EXPECT_EQ(field(records[i], "priority"), "NORMAL");
    }
}

TEST_F(DirectUemReportProxyTest, aMessageThatCannotBeQueuedIsDroppedWithoutAnException) {
    // More than the allocator holds, and nowhere to send without a dispatcher.
    EXPECT_NO_THROW(proxy_.send(0, 60, std::vector<std::uint8_t>(2 << 20, 'x')));
    uem::DirectUemReportProxy unconnected;
    EXPECT_NO_THROW(unconnected.send(0, 60, std::vector<std::uint8_t>(10, 'x')));
    // One and not two: the second message came from a proxy without a dispatcher and is not
    // counted here.
    EXPECT_EQ(dispatcher_->getStatistics()->skippedMessages.load(), 1u);
}

}  // namespace
}  // namespace technologytest

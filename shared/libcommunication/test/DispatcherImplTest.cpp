#include "agent/communication/DispatcherImpl.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "CommunicationTestSupport.h"
#include "DispatcherFixture.h"
#include "agent/communication/IllegalStateException.h"
#include "mqcomm/FrameFormat.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/dispatching.pb.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/HostAgentPeer.h"
#include "testsupport/ScratchDirectory.h"
#include "util/ConfigDirectory.h"
#include "testserver/TestServer.h"

namespace {

namespace ac = agent::communication;
using communicationtest::PingMessage;
using communicationtest::recordText;
using communicationtest::StandInAgent;

class StandInHost : public ac::IDispatcherHost {
public:
    util::Log* getLog() override { return agent.getLog(); }
    util::FlagRegistry& getFlagRegistry() override { return agent.getFlagRegistry(); }
    util::ITimeProvider* getTimeProvider() override { return nullptr; }
    std::int32_t getAgentId() const override { return agent.getAgentId(); }
    std::string getTenantUUID() const override { return agent.getTenantUUID(); }
    std::string getTenant() const override { return agent.getTenant(); }
    util::IClockProvider* getClusterTimeProvider() override { return agent.getClusterTimeProvider(); }
    std::uint16_t getCodePage() const override { return agent.getCodePage(); }
    std::string getHostName() const override { return agent.getHostName(); }
    util::Version getAgentVersion() const override { return agent.getAgentVersion(); }
    std::int32_t getAgentState() const override { return state.load(); }
    bool isStandalone() const override { return false; }
    bool isOsAgentCommunicationEnabled() const override { return true; }
    boost::shared_ptr<util::consumption::Handler> getConsumptionHandler() override { return nullptr; }

    mutable StandInAgent agent;
    std::atomic<std::int32_t> state{0};
};

class DispatcherImplTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.start();
        settings_.serverUrls = {server_.url() + "/communication"};
        settings_.bufferSize = 1 << 20;
        settings_.asyncMessageQueueSize = 1 << 20;
        settings_.backupQueueSize = 1 << 20;
        dispatcher_ = std::make_unique<ac::DispatcherImpl>(&host_, settings_, false);
    }
    void TearDown() override {
        dispatcher_.reset();
        server_.stop();
    }
    std::optional<ac::BaseMessageContext> ping() {
        PingMessage request = PingMessage::create(dispatcher_->getMessageAllocator());
        return dispatcher_->sendSync0(request.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                                      &protocols__messages__shared__ping_response__descriptor,
                                      communicationtest::DispatcherTest::toServer(), nullptr);
    }

    StandInHost host_;
    testserver::TestServer server_;
    ac::DispatcherSettings settings_;
    std::unique_ptr<ac::DispatcherImpl> dispatcher_;
};

TEST_F(DispatcherImplTest, deactivatedAndUninstalledAgentsSendNothing) {
    int started = -1;
    dispatcher_->start([&](ac::DispatcherImpl*, std::int32_t status, const std::string&) { started = status; });
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(host_.agent.log.contains("Dispatcher started - using " + settings_.serverUrls[0]));
    dispatcher_->start(nullptr);  // a second start does nothing
    const std::uint64_t baseline = dispatcher_->getMessageAllocator().getUsedBytes();
    for (const std::int32_t state : {2, 3}) {
        host_.state = state;
        try {
            ping();
            FAIL() << "no exception in state " << state;
        } catch (const ac::IllegalStateException& error) {
            EXPECT_STREQ(error.what(), "sending sync message failed. Task is not allowed.");
        }
        EXPECT_EQ(dispatcher_->getMessageAllocator().getUsedBytes(), baseline);
        PingMessage message = PingMessage::create(dispatcher_->getMessageAllocator());
        ac::DispatchableUniqueMessage holder(&dispatcher_->getMessageAllocator(),
                                             PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING, message.base());
        dispatcher_->sendAsync(holder, communicationtest::DispatcherTest::toServer(), 0);
        EXPECT_NE(holder.getMessage(), nullptr);  // dropped: the caller's holder still owns it
    }
    EXPECT_EQ(server_.postCount(), 0u);
    host_.state = 1;  // inactive or disabled agents send normally
    EXPECT_TRUE(ping().has_value());
}

TEST_F(DispatcherImplTest, shutdownPostsShutdownToAllServersAfterTheFlush) {
    dispatcher_->start(nullptr);
    dispatcher_->sendAsyncBytes(std::vector<std::uint8_t>(8, 'x'), PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_STATE,
                                communicationtest::DispatcherTest::toServer());
    dispatcher_->shutdown(false);
    const auto records = server_.records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(recordText(records.front(), "contentType"), "AGENT_STATE");
    const std::string& last = records.back();
    EXPECT_EQ(recordText(last, "contentType"), "SHUTDOWN") << last;
    EXPECT_NE(last.find("\"target\":\"ALL_SERVERS\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"priority\":\"HIGH\""), std::string::npos) << last;
    EXPECT_TRUE(host_.agent.log.contains("Successfully sent shutdown message ("));
}

// The host agent's socket lives in the configuration directory, which a
// process computes once: the test runs again as a child with
// QV_VAR_CONFIG_DIR set before anything reads it.
TEST_F(DispatcherImplTest, hostAgentMessagesReachTheHostAgentsSocket) {
    if (std::getenv("KESTROVA_HOSTAGENT_CHILD") == nullptr) {
        testsupport::ScratchDirectory base("dispatcher-hostagent", 0711);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        environment.push_back("QV_VAR_CONFIG_DIR=" + base.path());
        environment.push_back("KESTROVA_HOSTAGENT_CHILD=1");
        testsupport::ChildResult child = testsupport::runChild(
            {"/proc/self/exe", "--gtest_filter=DispatcherImplTest.hostAgentMessagesReachTheHostAgentsSocket"},
            environment);
        EXPECT_EQ(0, child.exitCode) << child.output;
        EXPECT_NE(std::string::npos, child.output.find("[  PASSED  ] 1 test")) << child.output;
        return;
    }
    const std::string config = util::getAgentConfigDirectory();
    ASSERT_EQ(0, testsupport::runShell("mkdir -p -m 0755 '" + config + "'").exitCode);
    testsupport::HostAgentPeer peer(KESTROVA_PYTHON3, KESTROVA_HOSTAGENT_PEER, mqcomm::frameCheckAddend,
                                    config + "/discovery_entry_point");
    EXPECT_TRUE(dispatcher_->connectOsAgentChannel());
    EXPECT_TRUE(host_.agent.log.contains("Using socket/pipe communication with OS Agent: discovery_entry_point"));
    for (const std::int32_t senderId : {0, 77}) {
        PingMessage message = PingMessage::create(dispatcher_->getMessageAllocator());
        dispatcher_->sendToOsAgent(message.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING, senderId);
    }
    host_.state = 2;
    PingMessage dropped = PingMessage::create(dispatcher_->getMessageAllocator());
    dispatcher_->sendToOsAgent(dropped.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING, 0);
    dispatcher_->disconnectOsAgentChannel();
    ASSERT_TRUE(peer.waitForLine("closed 1"));
    dispatcher_.reset();
    const std::vector<testsupport::HostAgentPeer::Frame> frames = peer.frames();
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ("hello", frames[0].kind);
    const std::int32_t expected[] = {0x1a2b, 77};
    for (std::size_t i = 0; i < 2; ++i) {
        const testsupport::HostAgentPeer::Frame& frame = frames[i + 1];
        EXPECT_EQ("regular", frame.kind);
        std::string bytes;
        for (std::size_t at = 0; at + 1 < frame.payloadHex.size(); at += 2) {
            bytes.push_back(static_cast<char>(std::stoi(frame.payloadHex.substr(at, 2), nullptr, 16)));
        }
        protocols::dispatching::Message header;
        ASSERT_TRUE(header.ParseFromString(bytes));
        EXPECT_EQ(header.sender(), protocols::dispatching::AGENT);
        EXPECT_EQ(header.target(), protocols::dispatching::AGENT);
        EXPECT_EQ(header.meptype(), protocols::dispatching::ONEWAY);
        EXPECT_EQ(header.contenttype(), protocols::dispatching::PING);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the 32-bit id is what the header carries
        EXPECT_EQ(header.senderid(), expected[i]);
#pragma GCC diagnostic pop
    }
}

}  // namespace

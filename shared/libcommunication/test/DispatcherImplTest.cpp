#include "agent/communication/DispatcherImpl.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "CommunicationTestSupport.h"
#include "DispatcherFixture.h"
#include "agent/communication/IllegalStateException.h"
#include "protocols/dispatching.pb-c.h"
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

// Stands in for the host agent's queue: keeps what it is given.
class RecordingChannel : public ac::OsAgentChannel {
public:
    explicit RecordingChannel(std::vector<std::vector<std::uint8_t>>* sent) : sent_(sent) {}
    void send(const std::uint8_t* bytes, std::size_t length) override { sent_->emplace_back(bytes, bytes + length); }
    void checkConnection() override {}

private:
    std::vector<std::vector<std::uint8_t>>* sent_;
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

TEST_F(DispatcherImplTest, hostAgentMessagesCarryOneRoutingHeader) {
    std::vector<std::vector<std::uint8_t>> sent;
    EXPECT_TRUE(dispatcher_->connectOsAgentChannel([&] { return std::make_unique<RecordingChannel>(&sent); }));
    EXPECT_TRUE(host_.agent.log.contains("Using socket/pipe communication with OS Agent: discovery_entry_point"));
    for (const std::int32_t senderId : {0, 77}) {
        PingMessage message = PingMessage::create(dispatcher_->getMessageAllocator());
        dispatcher_->sendToOsAgent(message.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING, senderId);
    }
    host_.state = 2;
    PingMessage dropped = PingMessage::create(dispatcher_->getMessageAllocator());
    dispatcher_->sendToOsAgent(dropped.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING, 0);
    ASSERT_EQ(sent.size(), 2u);
    const std::int32_t expected[] = {0x1a2b, 77};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        Protocols__Dispatching__Message* header =
            protocols__dispatching__message__unpack(nullptr, sent[i].size(), sent[i].data());
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->sender, PROTOCOLS__DISPATCHING__ENTITY__TYPE__AGENT);
        EXPECT_EQ(header->target, PROTOCOLS__DISPATCHING__ENTITY__TYPE__AGENT);
        EXPECT_EQ(header->meptype, PROTOCOLS__DISPATCHING__MEP__TYPE__ONEWAY);
        EXPECT_EQ(header->contenttype, PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the 32-bit id is what the header carries
        EXPECT_EQ(header->senderid, expected[i]);
#pragma GCC diagnostic pop
        protocols__dispatching__message__free_unpacked(header, nullptr);
    }
}

}  // namespace

#include "agent/communication/DispatcherImpl.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "CommunicationTestSupport.h"
#include "StandInHost.h"
#include "ThreadNames.h"
#include "DispatcherFixture.h"
#include "agent/Configuration.h"
#include "agent/communication/ISelfMonitoringCounters.h"
#include "agent/communication/IllegalStateException.h"
#include "protocols/messages.pb-c.h"
#include "util/IllegalArgumentException.h"
#include "protocols/dispatching.pb-c.h"
#include "testserver/TestServer.h"

namespace {

namespace ac = agent::communication;
using communicationtest::PingMessage;
using communicationtest::recordText;
using communicationtest::StandInAgent;
using communicationtest::StandInHost;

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
    dispatcher_->start([&](ac::Dispatcher*, std::int32_t status, const std::string&) { started = status; });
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
    EXPECT_FALSE(communicationtest::hasThread("asyncsender"));
    dispatcher_->start(nullptr);
    // The threads carry their names for the kernel, for top -H and support.
    EXPECT_TRUE(communicationtest::hasThread("asyncsender"));
    EXPECT_TRUE(communicationtest::hasThread("requesthandler"));
    dispatcher_->sendAsyncBytes(std::vector<std::uint8_t>(8, 'x'), PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_STATE,
                                communicationtest::DispatcherTest::toServer());
    dispatcher_->shutdown(false);
    EXPECT_FALSE(communicationtest::hasThread("asyncsender"));
    EXPECT_FALSE(communicationtest::hasThread("requesthandler"));
    const auto records = server_.records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(recordText(records.front(), "contentType"), "AGENT_STATE");
    const std::string& last = records.back();
    EXPECT_EQ(recordText(last, "contentType"), "SHUTDOWN") << last;
    EXPECT_NE(last.find("\"target\":\"ALL_SERVERS\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"priority\":\"HIGH\""), std::string::npos) << last;
    EXPECT_TRUE(host_.agent.log.contains("Successfully sent shutdown message ("));
    EXPECT_EQ(host_.shutdownMessages.load(), 1);  // built by the agent
}

TEST_F(DispatcherImplTest, hostAgentMessagesCarryOneRoutingHeader) {
    std::vector<std::vector<std::uint8_t>> sent;
    dispatcher_->setOsAgentChannelFactory([&] { return std::make_unique<RecordingChannel>(&sent); });
    EXPECT_TRUE(dispatcher_->connectOsAgentChannel());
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

TEST_F(DispatcherImplTest, statisticsCountersAreRegisteredReadAndUnregistered) {
    const std::vector<std::string> expected = {
        "agent.communication.allocator.percent",
        "agent.communication.asyncqueue.size",
        "agent.communication.backupqueue.size",
        "agent.communication.asyncqueue.percent",
        "agent.communication.backupqueue.percent",
        "agent.communication.transfer.async.time.ms",
        "agent.communication.transfer.async.upload.bytes",
        "agent.communication.transfer.async.download.bytes",
        "agent.communication.transfer.sync.time.ms",
        "agent.communication.transfer.sync.upload.bytes",
        "agent.communication.transfer.sync.download.bytes",
        "agent.communication.droppedMessageBuffers",
        "agent.communication.reconnects",
        "agent.communication.skippedMessages",
        "agent.communication.transfer.async.envelope.payload.bytes",
        "agent.communication.transfer.async.envelope.messagecount"};
    EXPECT_EQ(host_.counters.order, expected);
    EXPECT_EQ(host_.counters.doubleGetters.size(), 3u);
    dispatcher_->start(nullptr);

    // A transfer figure covers what was sent since it was last read.
    const std::string upload = "agent.communication.transfer.sync.upload.bytes";
    auto& readUpload = host_.counters.unsignedGetters.at(upload);
    readUpload(upload);
    ASSERT_TRUE(ping().has_value());
    const std::uint64_t onePing = readUpload(upload);
    EXPECT_GT(onePing, 0u);
    EXPECT_EQ(readUpload(upload), 0u);
    ASSERT_TRUE(ping().has_value());
    ASSERT_TRUE(ping().has_value());
    EXPECT_EQ(readUpload(upload), 2 * onePing);

    dispatcher_->getStatistics()->reconnects += 3;
    EXPECT_EQ(dispatcher_->getStatisticsCounterUInt64("agent.communication.reconnects"), 3u);
    const double allocator = dispatcher_->getStatisticsCounterDouble("agent.communication.allocator.percent");
    EXPECT_GE(allocator, 0.0);
    EXPECT_LT(allocator, 100.0);
    EXPECT_EQ(dispatcher_->getStatisticsCounterDouble("agent.communication.asyncqueue.percent"), 0.0);
    for (const char* unknown : {"agent.communication.nothing", "agent.communication.allocator.percent"}) {
        EXPECT_THROW(dispatcher_->getStatisticsCounterUInt64(unknown), util::IllegalArgumentException) << unknown;
    }
    EXPECT_THROW(dispatcher_->getStatisticsCounterDouble("agent.communication.reconnects"),
                 util::IllegalArgumentException);

    dispatcher_->shutdown(false);
    EXPECT_EQ(host_.counters.size(), 0u);
}

TEST_F(DispatcherImplTest, aForkedChildKeepsItsCountersUntilTheDispatcherGoes) {
    // (A started dispatcher cannot play the child here: its threads are real.)
    dispatcher_->setForkedChild(true);
    dispatcher_->shutdown(true);
    EXPECT_TRUE(dispatcher_->isForkedChild());
    EXPECT_EQ(host_.counters.size(), 16u);
    // The getters are bound to the object: they go with it whatever the flag.
    dispatcher_.reset();
    EXPECT_EQ(host_.counters.size(), 0u);
    EXPECT_EQ(server_.postCount(), 0u);
}

TEST_F(DispatcherImplTest, aPluginAgentNeverConnectsAndAnswersZero) {
    dispatcher_.reset();
    host_.agentType = agent::AGENT_TYPE_PLUGIN;
    dispatcher_ = std::make_unique<ac::DispatcherImpl>(&host_, settings_, false);
    bool called = false;
    dispatcher_->start([&](ac::Dispatcher*, std::int32_t, const std::string&) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(dispatcher_->isInitialized());
    EXPECT_TRUE(host_.agent.log.contains("Dispatcher started - not connected to any server"));
    dispatcher_->getStatistics()->reconnects += 2;
    EXPECT_EQ(dispatcher_->getStatisticsCounterUInt64("agent.communication.reconnects"), 0u);
    EXPECT_EQ(dispatcher_->getStatisticsCounterUInt64("any key at all"), 0u);
    EXPECT_EQ(dispatcher_->getStatisticsCounterDouble("agent.communication.asyncqueue.percent"), 0.0);
    dispatcher_->shutdown(false);
    EXPECT_FALSE(dispatcher_->isInitialized());
    EXPECT_EQ(server_.postCount(), 0u);
}

TEST_F(DispatcherImplTest, createReadsTheAgentsConfiguration) {
    EXPECT_THROW(ac::Dispatcher::create(nullptr, false), util::IllegalArgumentException);
    agent::Configuration& configuration = host_.getConfiguration();
    ASSERT_TRUE(configuration.parseOptionString(
        ("server=" + server_.url() + ",buffersize=2097152,limitinitialendpoints=1").c_str(), 100));
    const ac::DispatcherSettings settings = ac::DispatcherSettings::fromConfiguration(configuration);
    EXPECT_EQ(settings.serverUrls, std::vector<std::string>{server_.url() + "/communication"});
    EXPECT_EQ(settings.bufferSize, 2097152u);
    EXPECT_EQ(settings.limitInitialEndpoints, 1);
    EXPECT_FALSE(settings.serverCertificatePath.empty());

    dispatcher_.reset();
    std::unique_ptr<ac::Dispatcher> dispatcher(ac::Dispatcher::create(&host_, false));
    EXPECT_EQ(dispatcher->getMessageAllocator().getCapacity(), 2097152u);
    dispatcher->start(nullptr);
    EXPECT_TRUE(host_.agent.log.contains("Dispatcher started - using " + server_.url() + "/communication"));
    PingMessage request = PingMessage::create(dispatcher->getMessageAllocator());
    EXPECT_TRUE(dispatcher
                    ->sendSync0(request.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                                &protocols__messages__shared__ping_response__descriptor,
                                communicationtest::DispatcherTest::toServer(), nullptr)
                    .has_value());
    dispatcher.reset();  // shuts down through the interface
    const auto records = server_.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(recordText(records.back(), "contentType"), "SHUTDOWN");
}

}  // namespace

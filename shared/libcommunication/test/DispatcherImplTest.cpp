#include "agent/communication/DispatcherImpl.h"

#include <unistd.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <atomic>
#include <cstdlib>
#include <string>

#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "CommunicationTestSupport.h"
#include "DispatcherFixture.h"
#include "StandInHost.h"
#include "ThreadNames.h"
#include "agent/Configuration.h"
#include "agent/IManagedRuntime.h"
#include "agent/communication/IllegalStateException.h"
#include "mqcomm/FrameFormat.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/dispatching.pb.h"
#include "protocols/messages.pb-c.h"
#include "protocols/messages/configuration.pb.h"
#include "testserver/TestServer.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Eventually.h"
#include "testsupport/HostAgentPeer.h"
#include "testsupport/ScratchDirectory.h"
#include "util/ConfigDirectory.h"
#include "util/IllegalArgumentException.h"

namespace {

namespace ac = agent::communication;
using communicationtest::AgentStateMessage;
using communicationtest::PingMessage;
using communicationtest::recordText;
using communicationtest::StandInAgent;
using communicationtest::StandInHost;

class DispatcherImplTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.start();
        settings_.serverUrls = {server_.url() + "/communication"};
        settings_.bufferSize = 1 << 20;
        settings_.asyncMessageQueueSize = 1 << 20;
        settings_.backupQueueSize = 1 << 20;
        dispatcher_ = std::make_unique<ac::DispatcherImpl>(&host_, settings_, false);
        baselineBytes_ = dispatcher_->getMessageAllocator().getUsedBytes();
    }
    void TearDown() override {
        dispatcher_.reset();
        server_.stop();
    }
    std::optional<ac::BaseMessageContext> ping() { return ping(*dispatcher_); }
    static std::optional<ac::BaseMessageContext> ping(ac::dispatcher::DispatcherEasy& dispatcher) {
        PingMessage request = PingMessage::create(dispatcher.getMessageAllocator());
        return dispatcher.sendSync0(request.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                                    &protocols__messages__shared__ping_response__descriptor,
                                    communicationtest::DispatcherTest::toServer(), nullptr);
    }

    StandInHost host_;
    testserver::TestServer server_;
    ac::DispatcherSettings settings_;
    std::unique_ptr<ac::DispatcherImpl> dispatcher_;
    std::uint64_t baselineBytes_ = 0;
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
    EXPECT_TRUE(communicationtest::waitForThread("asyncsender", false));
    dispatcher_->start(nullptr);
    // The threads carry their names for the kernel, for top -H and support.
    EXPECT_TRUE(communicationtest::waitForThread("asyncsender", true));
    EXPECT_TRUE(communicationtest::waitForThread("requesthandler", true));
    dispatcher_->sendAsyncBytes(std::vector<std::uint8_t>(8, 'x'), PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_STATE,
                                communicationtest::DispatcherTest::toServer());
    dispatcher_->shutdown(false);
    EXPECT_TRUE(communicationtest::waitForThread("asyncsender", false));
    EXPECT_TRUE(communicationtest::waitForThread("requesthandler", false));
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

// In a child process with a configuration directory of its own (see
// testsupport::inHostAgentChild).
TEST_F(DispatcherImplTest, hostAgentMessagesReachTheHostAgentsSocket) {
    testsupport::ChildResult child;
    if (!testsupport::inHostAgentChild("DispatcherImplTest.hostAgentMessagesReachTheHostAgentsSocket", child)) {
        EXPECT_EQ(0, child.exitCode) << child.output;
        EXPECT_NE(std::string::npos, child.output.find("[  PASSED  ] 1 test")) << child.output;
        return;
    }
    const std::string config = util::getAgentConfigDirectory();
    ASSERT_EQ(0, testsupport::runShell("mkdir -p -m 0755 '" + config + "'").exitCode);
    testsupport::HostAgentPeer peer(KESTROVA_PYTHON3, testsupport::hostAgentPeerScript(), mqcomm::frameCheckAddend,
                                    config + "/discovery_entry_point");
    EXPECT_TRUE(dispatcher_->connectOsAgentChannel());
    EXPECT_TRUE(host_.agent.log.contains("Using socket/pipe communication with OS Agent: discovery_entry_point"));
    for (const std::int32_t senderId : {0, 77}) {
        AgentStateMessage message = AgentStateMessage::create(dispatcher_->getMessageAllocator());
        message->has_active = 1;
        message->active = 0;
        message->has_infrastructureonly = 1;
        message->infrastructureonly = 1;
        dispatcher_->sendToOsAgent(message.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_STATE, senderId);
    }
    host_.state = 2;  // deactivated: nothing goes to the host agent either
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
        const std::string bytes = testsupport::HostAgentPeer::bytes(frame.payloadHex);
        protocols::dispatching::Message header;
        ASSERT_TRUE(header.ParseFromString(bytes));
        EXPECT_EQ(header.sender(), protocols::dispatching::AGENT);
        EXPECT_EQ(header.target(), protocols::dispatching::AGENT);
        EXPECT_EQ(header.meptype(), protocols::dispatching::ONEWAY);
        EXPECT_EQ(header.contenttype(), protocols::dispatching::AGENT_STATE);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the 32-bit id is what the header carries
        EXPECT_EQ(header.senderid(), expected[i]);
#pragma GCC diagnostic pop
        protocols::messages::configuration::AgentState payload;
        ASSERT_TRUE(payload.ParseFromString(header.messagecontent()));
        EXPECT_TRUE(payload.has_active());
        EXPECT_FALSE(payload.active());
        EXPECT_TRUE(payload.infrastructureonly());
    }
}

TEST_F(DispatcherImplTest, statisticsCountersAreRegisteredReadAndUnregistered) {
    const std::vector<std::string> expected = {"agent.communication.allocator.percent",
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
                                               "agent.communication.transfer.async.envelope.messagecount",
                                               "agent.communication.backupqueue.overflow.messages"};
    EXPECT_EQ(host_.counters.order, expected);
    EXPECT_EQ(host_.counters.doubleProviders.size(), 3u);
    dispatcher_->start(nullptr);

    // A transfer figure covers what was sent since it was last read.
    const std::string upload = "agent.communication.transfer.sync.upload.bytes";
    auto& readUpload = host_.counters.unsignedProviders.at(upload);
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
    dispatcher_->getStatistics()->backupQueueOverflowMessages += 4;
    EXPECT_EQ(host_.counters.unsignedProviders.at("agent.communication.backupqueue.overflow.messages")(
                  "agent.communication.backupqueue.overflow.messages"),
              4u);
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

// Self-monitoring reads the transfer figures from the periodic events' timer;
// a post holds its connection for as long as the server takes to answer, and
// the timer must not wait for it.
TEST_F(DispatcherImplTest, transferFiguresAreReadWhileTheServerHoldsAPost) {
    dispatcher_->start(nullptr);
    testserver::Action stall;
    stall.stall = true;
    server_.script().pushAction(stall);
    dispatcher_->sendAsyncBytes(std::vector<std::uint8_t>(8, 'x'), PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_STATE,
                                communicationtest::DispatcherTest::toServer());
    ASSERT_TRUE(testsupport::eventually([this] {
        dispatcher_->wakeAsyncSender();
        return server_.postCount() >= 1;
    }));
    const std::string upload = "agent.communication.transfer.async.upload.bytes";
    // A read that waited for the lock would come after the post's end (its
    // time-out) and count its bytes.
    auto read =
        std::async(std::launch::async, [this, &upload] { return dispatcher_->getStatisticsCounterUInt64(upload); });
    ASSERT_EQ(read.wait_for(testsupport::eventDeadline), std::future_status::ready);
    EXPECT_EQ(read.get(), 0u) << "read only after the held post";
    dispatcher_->abortTransfers();
    std::uint64_t counted = 0;
    EXPECT_TRUE(
        testsupport::eventually([&] { return (counted += dispatcher_->getStatisticsCounterUInt64(upload)) > 0; }));
}

TEST_F(DispatcherImplTest, aForkedChildKeepsItsCountersUntilTheDispatcherGoes) {
    // (A started dispatcher cannot play the child here: its threads are real.)
    dispatcher_->setForkedChild(true);
    dispatcher_->shutdown(true);
    EXPECT_TRUE(dispatcher_->isForkedChild());
    EXPECT_EQ(host_.counters.size(), 17u);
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
    EXPECT_TRUE(ping(*dispatcher).has_value());
    dispatcher.reset();  // shuts down through the interface
    const auto records = server_.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(recordText(records.back(), "contentType"), "SHUTDOWN");
}

// An agent inside a managed runtime: records the attach and detach calls.
class ManagedHost : public StandInHost, public agent::IManagedRuntime {
public:
    void prepareThreadAttach() override { calls.push_back("prepare"); }
    void attachThread(const char* name, bool daemon) override {
        calls.push_back(std::string("attach ") + name + (daemon ? " daemon" : ""));
    }
    void detachThread() override { calls.push_back("detach"); }
    std::vector<std::string> calls;  // written by the managed request-handler thread only
};

TEST_F(DispatcherImplTest, managedHandlersRunOnAThreadAttachedToTheRuntime) {
    dispatcher_.reset();
    ManagedHost host;
    auto dispatcher = std::make_unique<ac::DispatcherImpl>(&host, settings_, true);
    std::atomic<int> handled{0};
    dispatcher->registerAsyncRequestHandler(
        PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
        [&](const ac::BaseMessageContext&, ac::MessageAllocator&) { ++handled; }, true,
        &protocols__messages__shared__ping_message__descriptor);
    dispatcher->start(nullptr);
    server_.script().addServerRequest(PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING, std::string());
    EXPECT_TRUE(ping(*dispatcher).has_value());
    for (int i = 0; i < 500 && handled.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(handled.load(), 1);
    dispatcher.reset();  // joins the managed thread
    EXPECT_EQ(host.calls, (std::vector<std::string>{"prepare", "attach kestrovarequesthandler daemon", "detach"}));
}

}  // namespace

// The agent object against the test monitoring server: what a communicating
// process sends from its start (cluster time, initial set-up with the
// identification, heartbeats, periodic requests, the agent state, answers to
// the server's requests), what a plug-in agent leaves out and that a worker
// process sends nothing.
#include <gtest/gtest.h>

#include <atomic>

#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AgentTestSupport.h"
#include "RecordingAgent.h"
#include "agent/ProcessType.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/DispatcherPeriodicMessageCenter.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/impl/AgentImpl.h"
#include "agent/impl/ServerSession.h"
#include "agent/module/AgentSuspensionDetection.h"
#include "protocols/messages.pb.h"
#include "protocols/messages/events.pb-c.h"
#include "protocols/messages/initialsetup.pb.h"
#include "protocols/messages/shared.pb-c.h"
#include "testserver/TestServer.h"
#include "testsupport/BlockedThread.h"
#include "testsupport/Eventually.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AssertionErrorException.h"
#include "util/Environment.h"
#include "util/File.h"
#include "util/ThreadName.h"

namespace {

using agenttest::RecordingAgent;
using testserver::TestServer;

// The periodic message center's timer threads that run, found by the names
// the kernel keeps.
int periodicTimerThreads() {
    using Center = agent::communication::DispatcherPeriodicMessageCenter;
    int count = 0;
    for (const char* name : {Center::REQUEST_TIMER_NAME, Center::EVENT_TIMER_NAME, Center::MANAGED_EVENT_TIMER_NAME,
                             Center::SYNC_EVENT_TIMER_NAME}) {
        count += testsupport::threadsNamed(util::osThreadName(name));
    }
    return count;
}

// Whether the periodic timer threads are gone. A joined thread's task is
// listed a moment longer (the kernel wakes its joiner before it reaps it),
// so their going is waited for; a timer still running never goes.
bool noPeriodicTimerThreadLeft() {
    return testsupport::eventually([] { return periodicTimerThreads() == 0; });
}

using agenttest::awaitRecord;
using agenttest::content;
using agenttest::countOf;
using agenttest::field;
using agenttest::ofType;

class AgentEndToEndTest : public ::testing::Test {
protected:
    AgentEndToEndTest() : storage_("kestrova-end-to-end") { server_.start(); }
    ~AgentEndToEndTest() override { server_.stop(); }

    std::unique_ptr<RecordingAgent> makeAgent() {
        auto agent = std::make_unique<RecordingAgent>(server_.url());
        agent->options["agentname"] = "N";
        agent->options["storage"] = storage_.path();
        agent->options["loglevel"] = "info";
        agent->options["loglevelcon"] = "none";
        agent->options["periodictaskintervalms"] = "200";
        return agent;
    }

    TestServer server_;
    testsupport::ScratchDirectory storage_;
};

TEST_F(AgentEndToEndTest, aCommunicatingAgentIdentifiesItselfAndAnswersTheServer) {
    auto agent = makeAgent();
    ASSERT_TRUE(agent->initialize());
    EXPECT_EQ(agent->setupStatus(), 0) << agent->setupText();
    EXPECT_TRUE(agent->hasClusterTime());

    const std::string setUp = awaitRecord(server_, ofType("INITIAL_SETUP"));
    ASSERT_FALSE(setUp.empty());
    protocols::messages::InitialSetupRequest request;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(content(setUp), &request).ok()) << setUp;
    const protocols::messages::Identification& identification = request.identification();
    EXPECT_EQ(identification.agenttype(), protocols::global::AGENT_TYPE_NODEJS);
    EXPECT_EQ(identification.name().value(), "N");
    EXPECT_EQ(identification.pid(), getpid());
    EXPECT_FALSE(identification.has_processgroupid());
    EXPECT_FALSE(identification.has_nodeid());
    EXPECT_GE(identification.agentproperties_size(), 12);

    // The log file has the documented place and name (the log numbers its files).
    const std::string logPrefix = storage_.path() + "/log/nodejs/vemoragent_N_" + std::to_string(getpid()) + ".";
    EXPECT_EQ(agent->getLog()->getCurrentFilePath().rfind(logPrefix, 0), 0u) << agent->getLog()->getCurrentFilePath();

    // The server asks this agent who it is; the answer comes back asynchronously.
    server_.script().addServerRequest(PROTOCOLS__DISPATCHING__CONTENT__TYPE__IDENTIFICATION, std::string(),
                                      agent->getAgentId());
    agent::communication::Dispatcher* dispatcher = agent->getDispatcher();
    ASSERT_NE(dispatcher, nullptr);
    using Ping = agent::communication::Message<Protocols__Messages__Shared__PingMessage,
                                               protocols__messages__shared__ping_message__init>;
    const Ping ping = Ping::create(dispatcher->getMessageAllocator());
    static_cast<void>(
        dispatcher->sendSync0(ping.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                              &protocols__messages__shared__ping_response__descriptor,
                              agent::communication::SendContext(
                                  0, agent::communication::Target::Server(agent::communication::Target::ANY_SERVER),
                                  PROTOCOLS__DISPATCHING__PRIORITY__HIGH),
                              nullptr));
    const std::string answer = awaitRecord(server_, [](const std::string& record) {
        return field(record, "contentType") == "IDENTIFICATION" && field(record, "mepType") == "RESPONSE";
    });
    ASSERT_FALSE(answer.empty()) << server_.records().size();
    protocols::messages::Identification answered;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(content(answer), &answered).ok()) << answer;
    EXPECT_EQ(answered.pid(), getpid());
    EXPECT_EQ(answered.startuptime(), agent->getStartTimeMillis());

    agent->shutdown(false);
}

TEST_F(AgentEndToEndTest, theCenterSendsHeartbeatsPeriodicRequestsAndTheAgentState) {
    auto agent = makeAgent();
    ASSERT_TRUE(agent->initialize());
    // Heartbeats every period, to all servers.
    ASSERT_FALSE(
        awaitRecord(server_, [this](const std::string&) { return countOf(server_, "HEARTBEAT") >= 3; }).empty());
    const std::string heartbeat = awaitRecord(server_, ofType("HEARTBEAT"));
    EXPECT_EQ(field(heartbeat, "target"), "ALL_SERVERS") << heartbeat;
    // Both periodic requests, after the initial set-up's own cluster time request.
    ASSERT_FALSE(awaitRecord(server_, ofType("CLUSTER_RUNTIME_INFO")).empty());
    ASSERT_FALSE(
        awaitRecord(server_, [this](const std::string&) { return countOf(server_, "CLUSTER_TIME") >= 2; }).empty());
    // The agent state event goes to all servers and says the agent is active.
    const std::string state = awaitRecord(server_, ofType("AGENT_STATE"));
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(field(state, "target"), "ALL_SERVERS") << state;
    EXPECT_NE(content(state).find("\"active\":true"), std::string::npos) << state;
    EXPECT_EQ(agent->getPeriodicMessageCenter().getHeartbeatStatus(), 1);
    EXPECT_GT(periodicTimerThreads(), 0);
    agent->shutdown(false);
    // Stopped with the agent: no periodic timer thread is left to send anything.
    EXPECT_TRUE(noPeriodicTimerThreadLeft());
}

TEST_F(AgentEndToEndTest, onLambdaASuspensionOfFiveSecondsSendsTheIdentificationAgain) {
    auto agent = makeAgent();
    // The center never runs the suspension module here: the test runs it.
    agent->options["periodictaskintervalms"] = "3600000";
    ASSERT_TRUE(agent->initialize());
    auto* suspension = dynamic_cast<agent::module::AgentSuspensionDetection*>(agent->getModules().at(0));
    ASSERT_NE(suspension, nullptr);
    auto identifications = [this] {
        std::size_t count = 0;
        for (const std::string& record : server_.records()) {
            count += field(record, "contentType") == "IDENTIFICATION" && field(record, "mepType") != "RESPONSE";
        }
        return count;
    };
    // The center runs the module once as its timer starts; from then on the
    // test runs it, on a clock of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (suspension->getLastRunMs() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(0, suspension->getLastRunMs());
    std::atomic<std::int64_t> nowMs{1000000};
    agent::module::AgentSuspensionDetection::Clocks clocks;
    clocks.monotonicNanos = [&nowMs] { return nowMs.load() * 1000000; };
    suspension->initializeForTest(10000, clocks);
    agent::communication::MessageAllocator allocator(1 << 12);
    auto runLate = [&](std::int64_t lateMs) {
        nowMs += 10000 + lateMs;
        EXPECT_EQ(nullptr, suspension->handler(allocator)) << "no cluster clock: nothing sent";
    };
    runLate(0);      // before the center's run: nothing
    runLate(60000);  // not on Lambda: nothing
    util::environment::setenv("AWS_LAMBDA_FUNCTION_NAME", "fn", 1);
    util::environment::setenv("AWS_LAMBDA_FUNCTION_MEMORY_SIZE", "128", 1);
    agent->getImplForTest().getServerSession().sendIdentificationUpdate(4999);
    agent->getDispatcher()->flush();
    EXPECT_EQ(identifications(), 0u);
    runLate(20000);
    agent->getDispatcher()->flush();
    util::environment::unsetenv("AWS_LAMBDA_FUNCTION_NAME");
    util::environment::unsetenv("AWS_LAMBDA_FUNCTION_MEMORY_SIZE");
    const std::string sent = awaitRecord(server_, [&](const std::string&) { return identifications() > 0; });
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(identifications(), 1u);
    for (const std::string& record : server_.records()) {
        if (field(record, "contentType") == "IDENTIFICATION") {
            EXPECT_EQ(field(record, "target"), "ALL_SERVERS");
        }
    }
    agent->shutdown(false);
}

TEST_F(AgentEndToEndTest, anAgentDestroyedWithoutShutdownEndsItsTimersFirst) {
    auto agent = makeAgent();
    agent->options["periodictaskintervalms"] = "20";
    ASSERT_TRUE(agent->initialize());
    ASSERT_FALSE(
        awaitRecord(server_, [this](const std::string&) { return countOf(server_, "HEARTBEAT") >= 2; }).empty());
    EXPECT_GT(periodicTimerThreads(), 0);
    agent.reset();
    // No periodic timer thread is left to send anything.
    EXPECT_TRUE(noPeriodicTimerThreadLeft());
}

TEST_F(AgentEndToEndTest, aPlugInAgentHasNoHeartbeatButItsModulesStart) {
    auto agent = std::make_unique<RecordingAgent>(server_.url(), agent::AgentSettings(), agent::AGENT_TYPE_PLUGIN);
    agent->options["storage"] = storage_.path();
    agent->options["periodictaskintervalms"] = "100";
    ASSERT_TRUE(agent->initialize());
    EXPECT_EQ(agent->getPeriodicMessageCenter().getHeartbeatStatus(), 1);
    // Its periodic message center runs no timer, so nothing periodic is sent.
    EXPECT_EQ(periodicTimerThreads(), 0);
    EXPECT_EQ(countOf(server_, "HEARTBEAT"), 0u);
    EXPECT_EQ(countOf(server_, "AGENT_STATE"), 0u);
    const std::vector<std::string> hooks = agent->hooks();
    EXPECT_NE(std::find(hooks.begin(), hooks.end(), "module initialize"), hooks.end());
    agent->shutdown(false);
}

TEST_F(AgentEndToEndTest, aWorkerProcessSendsNothing) {
    auto agent = makeAgent();
    agent->setProcessType(agent::WORKER);
    ASSERT_TRUE(agent->initialize());
    EXPECT_EQ(agent->getDispatcher(), nullptr);
    EXPECT_EQ(agent->getStringCache(), nullptr);
    EXPECT_THROW(agent->getPeriodicMessageCenter(), util::AssertionErrorException);
    // Without a dispatcher and its periodic timers nothing can send.
    EXPECT_EQ(periodicTimerThreads(), 0);
    EXPECT_EQ(server_.postCount(), 0u);
    EXPECT_TRUE(server_.records().empty());
    agent->shutdown(false);
}

}  // namespace

/*
 * Runs the center against a real dispatcher that posts over HTTP to a test server inside the
 * process, and judges it by the records the server received, the log lines and the agent's flags.
 * The fixture starts the server first; a test then starts the dispatcher, creates the center on
 * top of it, registers tasks and polls until the expected traffic has come. Timer threads do the
 * sending, so what they share with the test thread is atomic or read through the server and the
 * log. The outcome of a heartbeat changes the host's flags, and these decide whether the other
 * tasks run. The last tests need no server: they cover the center that does nothing and the
 * bookkeeping of failures.
 */
#include "agent/communication/DispatcherPeriodicMessageCenter.h"

#include <apr_general.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "CommunicationTestSupport.h"
#include "StandInHost.h"
#include "agent/AgentStateHandler.h"
#include "agent/IAgentState.h"
#include "agent/StandardTimerFactory.h"
#include "agent/communication/DispatcherImpl.h"
#include "agent/communication/Message.h"
#include "agent/communication/NoopPeriodicMessageCenter.h"
#include "agent/communication/PeriodicTaskHandlers.h"
#include "agent/communication/PeriodicTaskState.h"
#include "protocols/messages.pb-c.h"
#include "protocols/messages/configuration.pb-c.h"
#include "protocols/messages/shared.pb-c.h"
#include "protocols/messages/shared.pb.h"
#include "testserver/TestServer.h"
#include "testsupport/Eventually.h"
#include "util/OsApi.h"
#include "util/TimeProvider.h"
#include "util/consumption/Handler.h"

namespace {

namespace ac = agent::communication;
using communicationtest::recordNumber;
using communicationtest::recordText;
using communicationtest::StandInHost;
using Center = ac::DispatcherPeriodicMessageCenter;

using ClusterTimeRequest = ac::Request<
    Protocols__Messages__Shared__ClusterTimeRequest, protocols__messages__shared__cluster_time_request__init,
    Protocols__Messages__Shared__ClusterTimeResponse, protocols__messages__shared__cluster_time_response__init>;
using AgentStateEvent =
    ac::Message<Protocols__Messages__Configuration__AgentState, protocols__messages__configuration__agent_state__init>;
using Identification = ac::Message<Protocols__Messages__Identification, protocols__messages__identification__init>;

// Short, so that dozens of periods fit into the seconds a test may wait.
const std::int64_t PERIOD_MILLIS = 40;
// One hour. With the 40 ms period that is 3600000 / 40 = 90000 periods between URL switches, so
// after the first heartbeat no further switch falls within a test.
const std::int64_t NEVER_SWITCH_MILLIS = 3600000;

// The agent's four flags, as the agent core keeps them.
class TestAgentState : public agent::IAgentState {
public:
    void setActive(bool value) override { active_ = value; }
    bool isActive() const override { return active_; }
    void setDeactivated(bool value) override { deactivated_ = value; }
    bool isDeactivated() const override { return deactivated_; }
    void setUninstalled(bool value) override { uninstalled_ = value; }
    bool isUninstalled() const override { return uninstalled_; }
    void setDisabled(bool value) override { disabled_ = value; }
    bool isDisabled() const override { return disabled_; }

private:
    // The flags are atomic because timer threads read and change them while the test thread sets
    // and polls them. The agent starts out active, so a test has to ask for the inactive state.
    std::atomic<bool> active_{true};
    std::atomic<bool> deactivated_{false};
    std::atomic<bool> uninstalled_{false};
    std::atomic<bool> disabled_{false};
};

// The stand-in agent whose state the dispatcher's gate and the center share.
class CenterHost : public StandInHost {
public:
    // The dispatcher asks the host for its state while the center and the state handler hold the
    // address of the same flags. A change made through one is therefore seen by the others.
    std::int32_t getAgentState() const override { return flags.getState(); }
    mutable TestAgentState flags;
};

class TestIdentificationFactory : public ac::IdentificationMessageFactory {
public:
    // The raw pointer is returned after the local wrapper has gone, so the message has to live in
    // the allocator's memory, not in the wrapper.
    Protocols__Messages__Identification* createIdentification(ac::MessageAllocator& allocator) override {
        Identification identification = Identification::create(allocator);
        // Optional scalar fields of protobuf-c are serialized when their has_ flag is set; without
        // this line the agent type would be left out of the message.
        identification->has_agenttype = 1;
        identification->agenttype = PROTOCOLS__GLOBAL__AGENT_TYPE__AGENT_TYPE_NODEJS;
        return identification.get();
    }
};

// Records the names the center gives its timers.
class RecordingTimerFactory : public agent::StandardTimerFactory {
public:
    using agent::StandardTimerFactory::StandardTimerFactory;
    RequestTimer* createRequestTimer(util::IClockProvider* clock, std::int64_t period, const char* name,
                                     apr_pool_t* pool) override {
        // The name is noted before the call is passed on to the standard factory, so the timers
        // are real ones and the list keeps the order in which they were created.
        names.push_back(name);
        return agent::StandardTimerFactory::createRequestTimer(clock, period, name, pool);
    }
    RequestTimer* createEventTimer(util::IClockProvider* clock, std::int64_t period, const char* name,
                                   apr_pool_t* pool) override {
        names.push_back(name);
        return agent::StandardTimerFactory::createEventTimer(clock, period, name, pool);
    }
    SyncTimer* createSyncTimer(util::IClockProvider* clock, std::int64_t period, const char* name,
                               apr_pool_t* pool) override {
        names.push_back(name);
        syncTimer = agent::StandardTimerFactory::createSyncTimer(clock, period, name, pool);
        return syncTimer;
    }
    std::vector<std::string> names;
    // Null until a center has asked for its sync timer. The pointer is not cleared when that
    // center is destroyed, so use it only while the center lives.
    SyncTimer* syncTimer = nullptr;  // the last one created, owned by its center
};

// A record stands for one message, not for one post: a heartbeat post with two sub-agents adds
// three to the count.
std::size_t countType(const std::vector<std::string>& records, const std::string& contentType) {
    std::size_t count = 0;
    for (const std::string& line : records) count += recordText(line, "contentType") == contentType ? 1 : 0;
    return count;
}

// Gives back whether the condition came true in time. Callers assert it, since the checks after a
// failed wait would compare counts that mean nothing.
bool waitUntil(const std::function<bool()>& condition) { return testsupport::eventually(condition); }

class PeriodicMessageCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each apr_initialize needs its own apr_terminate, which TearDown calls as its last step.
        apr_initialize();
        provider_.reset(new util::TimeProvider(nullptr, nullptr));
        // The provider is initialized before the consumption handler and the center get its raw
        // pointer.
        provider_->initialize(util::TimeProvider::TIMER_POSIX, -1, 0);
        host_.consumptionHandler =
            boost::make_shared<util::consumption::Handler>(provider_.get(), &host_.agent.flags, util::OsApi::create());
        server_.start();
        // 1 << 20 is 1048576, large next to the small messages sent here, so that the size limits
        // stay out of the way.
        settings_.bufferSize = 1 << 20;
        settings_.asyncMessageQueueSize = 1 << 20;
        settings_.backupQueueSize = 1 << 20;
        // The asynchronous sender wakes with the period too.
        settings_.periodicTaskIntervalMs = PERIOD_MILLIS;
    }
    void TearDown() override {
        // The center goes first because it sends through a raw pointer to the dispatcher. The
        // dispatcher is then shut down while the server can still answer, and the consumption
        // handler is released while the provider it points to still exists.
        center_.reset();
        // The pointer is null if a test ended before starting a dispatcher. After the test with
        // two servers this is the second shutdown of the same dispatcher.
        if (dispatcher_) dispatcher_->shutdown(false);
        dispatcher_.reset();
        server_.stop();
        host_.consumptionHandler.reset();
        apr_terminate();
    }

    // The order of the URLs counts: the first one is used until it fails, as the test with two
    // servers relies on.
    void startDispatcher(std::vector<std::string> urls) {
        settings_.serverUrls = std::move(urls);
        dispatcher_ = std::make_unique<ac::DispatcherImpl>(&host_, settings_, false);
        dispatcher_->start(nullptr);
    }
    void startDispatcher() { startDispatcher({server_.url() + "/communication"}); }
    // Call this after startDispatcher: the center is given the plain dispatcher pointer, which is
    // null before that. The defaults give a connected agent without sub-agents; passing false for
    // osAgentCommunication makes it a standalone process.
    void createCenter(std::int64_t switchMillis = NEVER_SWITCH_MILLIS, bool osAgentCommunication = true,
                      Center::SubAgentSnapshot subAgents = Center::SubAgentSnapshot()) {
        center_ = std::make_unique<Center>(
            PERIOD_MILLIS, &factory_, provider_.get(), host_.getClusterTimeProvider(), &host_.flags, &host_.agent.log,
            std::make_unique<TestIdentificationFactory>(), nullptr, nullptr,
            host_.agent.flags.getBoolFlag("debugPeriodicTasks", false), osAgentCommunication, dispatcher_.get(),
            std::move(subAgents), &stateHandler_, switchMillis);
    }
    // A cluster time request every period; counts the answers.
    void registerClusterTimeRequest() {
        using Handler = ac::detail::PeriodicRequestTaskHandler<ClusterTimeRequest>;
        // The first function builds a new request for each run, the second counts an answer, and
        // the callback given at registration counts a run that failed. Both counting functions
        // capture the fixture, so the center must be gone before the counters are.
        auto handler = boost::make_shared<Handler>(
            [](ac::MessageAllocator& allocator) { return ClusterTimeRequest::RequestMessage::create(allocator).get(); },
            [this](const Handler::ResponseContext&) { ++responses_; });
        Handler::registerWith(*center_, PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_TIME, handler,
                              ac::PeriodicTaskSettings(), [this] { ++requestFailures_; });
    }
    // The counter is captured by reference and has to outlive the center, which matters when a
    // test passes a local one. The last argument chooses the timer for synchronized events instead
    // of the ordinary one.
    void registerAgentStateEvent(ac::PeriodicTaskSettings settings, std::atomic<int>& built, bool sync = false) {
        using Handler = ac::detail::PeriodicEventTaskHandler<AgentStateEvent>;
        auto handler = boost::make_shared<Handler>([&built](ac::MessageAllocator& allocator) {
            // Counts messages built, not delivered. It therefore shows that a task ran even where
            // its message is discarded afterwards.
            ++built;
            return AgentStateEvent::create(allocator).get();
        });
        Handler::registerWith(*center_, PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_STATE, handler, settings, sync);
    }
    std::vector<std::string> heartbeatTargets() {
        std::vector<std::string> targets;
        for (const std::string& line : server_.records()) {
            if (recordText(line, "contentType") == "HEARTBEAT") targets.push_back(recordText(line, "target"));
        }
        return targets;
    }

    // Members are constructed in the order of their declaration. The host has to come before the
    // factory and the state handler, which take its address or that of its log and flags.
    CenterHost host_;
    std::unique_ptr<util::TimeProvider> provider_;
    testserver::TestServer server_;
    ac::DispatcherSettings settings_;
    std::unique_ptr<ac::DispatcherImpl> dispatcher_;
    RecordingTimerFactory factory_{&host_};
    agent::AgentStateHandler stateHandler_{&host_.agent.log, &host_.flags, [](bool) {}, "", false};
    std::unique_ptr<Center> center_;
    // Incremented on timer threads while the test thread polls, hence atomic.
    std::atomic<int> responses_{0};
    std::atomic<int> requestFailures_{0};
    std::atomic<int> eventsBuilt_{0};
};

TEST_F(PeriodicMessageCenterTest, heartbeatsRunEveryPeriodToAllServersAndTryAUrlSwitchFirstAndEveryNth) {
    startDispatcher();
    // Three periods of 40 ms make a switch interval of 120 ms, which is 120 / 40 = 3 runs. The set
    // is written as 7, 3 but iterates in ascending order, so sub-agent 3 comes before 7 in the
    // post.
    createCenter(PERIOD_MILLIS * 3, true, [] { return std::set<std::int32_t>{7, 3}; });
    EXPECT_EQ(factory_.names, (std::vector<std::string>{"kestrovaperiodicrequests", "kestrovaperiodicevents",
                                                        "kestrovaperiodiceventssync"}));
    EXPECT_EQ(center_->getHeartbeatStatus(), ac::PeriodicMessageCenter::HEARTBEAT_NOT_TRIED);
    // Requests made while the dispatcher started are counted here and left out below, so the
    // pattern begins with the center's own traffic.
    const std::size_t probesBefore = server_.httpRequests().size();
    center_->start();
    // Each run posts the agent's heartbeat and one per sub-agent: 7 runs.
    ASSERT_TRUE(server_.waitForRecords(21, std::chrono::seconds(20)));
    // Stopping before the checks keeps further runs from changing the status and the records.
    center_->stop();
    EXPECT_EQ(center_->getHeartbeatStatus(), ac::PeriodicMessageCenter::HEARTBEAT_OK);

    const std::vector<std::string> records = server_.records();
    for (const std::string& line : records) {
        EXPECT_EQ(recordText(line, "contentType"), "HEARTBEAT") << line;
        EXPECT_EQ(recordText(line, "target"), "ALL_SERVERS") << line;
    }
    // In each post: the agent's own heartbeat with the counters, then the sub-agents' in ascending order.
    EXPECT_EQ(recordNumber(records[0], "nrReconnects"), 0);
    EXPECT_EQ(recordNumber(records[1], "senderId"), 3) << records[1];
    EXPECT_EQ(recordNumber(records[2], "senderId"), 7) << records[2];
    EXPECT_EQ(recordNumber(records[1], "nrReconnects"), -1) << records[1];
    // The first and third message have the same post number, so the whole run travelled in a
    // single request.
    EXPECT_EQ(recordNumber(records[0], "post"), recordNumber(records[2], "post"));

    // A probe (HEAD) before the 1st, 4th and 7th heartbeat: every third run switches.
    std::string pattern;
    const auto requests = server_.httpRequests();
    for (std::size_t i = probesBefore; i < requests.size(); ++i) pattern += requests[i].method == "HEAD" ? "H" : "P";
    // Seven runs give ten letters: HPPP for runs 1 to 3, HPPP for 4 to 6, and HP for the 7th. The
    // rest is cut off because an eighth run may have begun before the stop.
    EXPECT_EQ(pattern.substr(0, 10), "HPPPHPPPHP") << pattern;
}

TEST_F(PeriodicMessageCenterTest, requestRejectedStopsRequestsAndEventsWhileHeartbeatsGoOnUntilOneSucceeds) {
    startDispatcher();
    createCenter();
    ac::PeriodicTaskSettings toAll;
    toAll.toAllServers = true;
    registerAgentStateEvent(toAll, eventsBuilt_);
    registerClusterTimeRequest();
    center_->start();
    // Both kinds of task must have been seen running first; otherwise their silence after the
    // rejection would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return responses_.load() >= 2 && countType(server_.records(), "AGENT_STATE") >= 2; }));
    for (const std::string& line : server_.records()) {
        if (recordText(line, "contentType") == "AGENT_STATE") {
            EXPECT_EQ(recordText(line, "target"), "ALL_SERVERS");
        }
    }

    // The scripted answer applies to heartbeats alone and stays in force until clearResponse, so
    // each heartbeat in between is rejected.
    server_.script().setResponse(PROTOCOLS__DISPATCHING__CONTENT__TYPE__HEARTBEAT, std::string(),
                                 PROTOCOLS__DISPATCHING__ERROR__CODE__REQUEST_REJECTED);
    ASSERT_TRUE(waitUntil([&] { return host_.flags.isDeactivated(); }));
    EXPECT_EQ(center_->getHeartbeatStatus(), ac::PeriodicMessageCenter::HEARTBEAT_FAILING);
    // The run under way has ended once two more heartbeats came (the runs
    // follow each other on one thread); then watch a few periods.
    server_.clearRecords();
    ASSERT_TRUE(waitUntil([&] { return countType(server_.records(), "HEARTBEAT") >= 2; }));
    // Cleared a second time, and the counters are read after it, so that the watched window holds
    // nothing from before the tasks stopped.
    server_.clearRecords();
    const int responsesBefore = responses_.load();
    const int eventsBefore = eventsBuilt_.load();
    ASSERT_TRUE(server_.waitForRecords(4, std::chrono::seconds(60)));
    const std::vector<std::string> whileRejected = server_.records();
    // Comparing the count with the size means that one record of another type is enough to fail;
    // the first record is printed as a hint.
    EXPECT_EQ(countType(whileRejected, "HEARTBEAT"), whileRejected.size()) << whileRejected.front();
    EXPECT_EQ(responses_.load(), responsesBefore);
    EXPECT_EQ(eventsBuilt_.load(), eventsBefore);
    EXPECT_TRUE(host_.agent.log.contains("Exception handling periodic task heartbeat"));

    server_.script().clearResponse(PROTOCOLS__DISPATCHING__CONTENT__TYPE__HEARTBEAT);
    ASSERT_TRUE(waitUntil([&] { return !host_.flags.isDeactivated(); }));
    // While rejected, no AGENT_STATE record was added after the last clearing, so a single one
    // shows that events run again. The requests are measured against the earlier count instead.
    ASSERT_TRUE(waitUntil(
        [&] { return responses_.load() > responsesBefore && countType(server_.records(), "AGENT_STATE") > 0; }));
    EXPECT_EQ(center_->getHeartbeatStatus(), ac::PeriodicMessageCenter::HEARTBEAT_OK);
    EXPECT_TRUE(host_.agent.log.contains("Successfully handled periodic task heartbeat"));
}

TEST_F(PeriodicMessageCenterTest, aServerThatDiesWhileASecondExistsCountsAReconnectAndTheHeartbeatIsResent) {
    testserver::TestServer second;
    second.start();
    startDispatcher({server_.url() + "/communication", second.url() + "/communication"});
    createCenter();
    center_->start();
    // The first server must have received a heartbeat before it dies, so that moving to the second
    // counts as a reconnect and not as the first connection.
    ASSERT_TRUE(server_.waitForRecords(1, std::chrono::seconds(20)));
    server_.stop();
    ASSERT_TRUE(second.waitForRecords(1, std::chrono::seconds(20)));
    center_->stop();
    EXPECT_EQ(dispatcher_->getStatistics()->reconnects.load(), 1u);
    const std::vector<std::string> records = second.records();
    EXPECT_EQ(recordText(records[0], "contentType"), "HEARTBEAT");
    // The resent heartbeat already carries the new count, so the counter was raised before this
    // message was filled in.
    EXPECT_EQ(recordNumber(records[0], "nrReconnects"), 1) << records[0];
    // The failed run's resend succeeded: no failure is left.
    EXPECT_EQ(center_->getHeartbeatStatus(), ac::PeriodicMessageCenter::HEARTBEAT_OK);
    // The second server is local and is destroyed before TearDown runs. The dispatcher still talks
    // to it, so it is shut down here while the server is up.
    dispatcher_->shutdown(false);
    second.stop();
}

TEST_F(PeriodicMessageCenterTest, anUnreadableStateFileStopsHeartbeatsAndAsksTheHostAgentChannelToCheck) {
    startDispatcher();
    // The path does not exist, so checking the state file fails. Built separately because
    // createCenter passes in the fixture's own handler.
    agent::AgentStateHandler checking(
        &host_.agent.log, &host_.flags, [](bool) {}, "/nonexistent/agent.state", true);
    center_ =
        std::make_unique<Center>(PERIOD_MILLIS, &factory_, provider_.get(), host_.getClusterTimeProvider(),
                                 &host_.flags, &host_.agent.log, std::make_unique<TestIdentificationFactory>(), nullptr,
                                 nullptr, host_.agent.flags.getBoolFlag("debugPeriodicTasks", false), true,
                                 dispatcher_.get(), Center::SubAgentSnapshot(), &checking, NEVER_SWITCH_MILLIS);
    // Called directly on the test thread without starting the center, so its effects can be
    // checked right after it returns.
    center_->runHeartbeat();
    EXPECT_TRUE(host_.flags.isUninstalled());
    // The count stays 0 and the status stays at not tried: the check of the state file comes
    // before anything is counted or sent.
    EXPECT_EQ(center_->getHeartbeatCount(), 0u);
    EXPECT_EQ(center_->getHeartbeatStatus(), ac::PeriodicMessageCenter::HEARTBEAT_NOT_TRIED);
    EXPECT_EQ(server_.postCount(), 0u);
    // The center holds a pointer to the local handler, so it has to go before the handler leaves
    // scope.
    center_.reset();
}

TEST_F(PeriodicMessageCenterTest, aRequestWithoutAnswerCallsOnFailureAndAFailingOneIsCountedAndRecovers) {
    startDispatcher();
    createCenter();
    // 503 twice: each run fails; then answers come again.
    testserver::Action unavailable;
    unavailable.status = 503;
    // Both actions are queued before the task is registered, because registering is enough to get
    // it run: this test does not call start(). Each action serves one request, which gives the two
    // failures expected below.
    server_.script().pushAction(unavailable);
    server_.script().pushAction(unavailable);
    registerClusterTimeRequest();
    ASSERT_TRUE(waitUntil([&] { return responses_.load() >= 1; }));
    EXPECT_EQ(requestFailures_.load(), 2);
    const std::string name = "protocols.messages.shared.ClusterTimeRequest";
    // Two runs failed but the line appears once, since a failure that directly follows another is
    // not logged again.
    EXPECT_EQ(host_.agent.log.count("Exception handling periodic task " + name), 1u) << host_.agent.log.joined();
    // Written after the response's handler returned.
    EXPECT_TRUE(waitUntil([&] { return host_.agent.log.contains("Successfully handled periodic task " + name); }));
    EXPECT_GT(center_->getLastPeriodicRequestTime(), 0);
}

TEST_F(PeriodicMessageCenterTest, eventsRunByAgentStateAndHostAgentEventsOfAStandaloneProcessAreDiscarded) {
    startDispatcher();
    createCenter(NEVER_SWITCH_MILLIS, false);
    // Set before the tasks are registered, since both ask to run immediately and the second must
    // not run while the agent is active.
    host_.flags.setActive(false);  // inactive: only tasks that run when inactive
    ac::PeriodicTaskSettings whenInactive;
    whenInactive.runWhenInactive = true;
    whenInactive.runImmediately = true;
    whenInactive.name = "inactiveEvent";
    std::atomic<int> inactiveBuilt{0};
    registerAgentStateEvent(whenInactive, inactiveBuilt);
    ac::PeriodicTaskSettings onlyActive;
    onlyActive.name = "activeEvent";
    onlyActive.toHostAgent = true;
    onlyActive.runImmediately = true;
    std::atomic<int> activeBuilt{0};
    registerAgentStateEvent(onlyActive, activeBuilt);
    // Two events of the first task prove that the timer was running, so the zero for the second
    // comes from the agent's state and not from a timer that had yet to fire.
    ASSERT_TRUE(waitUntil([&] { return countType(server_.records(), "AGENT_STATE") >= 2; }));
    EXPECT_EQ(activeBuilt.load(), 0);
    EXPECT_FALSE(host_.agent.log.contains("discarding message"));

    host_.flags.setActive(true);
    // The builder is called in each run although a standalone process has no host agent to send
    // to; the message is dropped after that.
    ASSERT_TRUE(waitUntil([&] { return activeBuilt.load() >= 3; }));
    center_.reset();  // the counters go before the timers otherwise
    // Written once per process (not again when the test repeats), though the task ran three times.
    EXPECT_LE(host_.agent.log.count("[Task activeEvent] Agent is in standalone mode - discarding message (Content "
                                    "Type: AGENT_STATE (34)) targeted to Host Agent."),
              1u)
        << host_.agent.log.joined();
}

TEST_F(PeriodicMessageCenterTest, syncEventsWaitForClusterTimeAndStartOnlyWithTasks) {
    startDispatcher();
    // Without a known cluster time there is nothing to align the synchronized events to, so their
    // timer has to stay stopped.
    host_.agent.clusterClock.known = false;
    createCenter();
    ASSERT_NE(factory_.syncTimer, nullptr);
    center_->startSyncEventTimer();  // no sync tasks: nothing starts
    EXPECT_FALSE(factory_.syncTimer->isRunning());
    registerAgentStateEvent(ac::PeriodicTaskSettings(), eventsBuilt_, true);
    // A sync task without the cluster time: its timer stays stopped, so nothing runs it.
    EXPECT_FALSE(factory_.syncTimer->isRunning());
    EXPECT_EQ(eventsBuilt_.load(), 0);
    host_.agent.clusterClock.known = true;
    // The timer was not started at registration, so it is asked for again once the cluster time is
    // known. This time there is a task as well, and it starts.
    center_->startSyncEventTimer();
    ASSERT_TRUE(waitUntil([&] { return countType(server_.records(), "AGENT_STATE") >= 1; }));
}

TEST_F(PeriodicMessageCenterTest, periodsAndUrlSwitchIntervalsAreClampedInsteadOfDividingByZero) {
    startDispatcher();
    // The inputs are in milliseconds; the expected period is in microseconds and the expected
    // switch interval in periods.
    struct Case {
        std::int64_t periodMillis;
        std::int64_t switchMillis;
        std::uint64_t periodMicros;
        std::uint64_t switchPeriods;
    };
    // 300000 / 10000 gives 30 and 1800000 / 10000 gives 180. 5000 / 10000 would round down to 0
    // and is raised to 1. Periods of 0 and -5 become 1 ms, or 1000 microseconds, so the last row
    // divides 300000 by 1.
    for (const Case& c : {Case{10000, 300000, 10000000, 30}, Case{10000, 1800000, 10000000, 180},
                          Case{10000, 5000, 10000000, 1}, Case{0, 0, 1000, 1}, Case{-5, 300000, 1000, 300000}}) {
        // Each center is built just for its computed values and is not started, so it can do
        // without a state handler and a debug flag.
        Center center(c.periodMillis, &factory_, provider_.get(), host_.getClusterTimeProvider(), &host_.flags,
                      &host_.agent.log, std::make_unique<TestIdentificationFactory>(), nullptr, nullptr, nullptr, true,
                      dispatcher_.get(), Center::SubAgentSnapshot(), nullptr, c.switchMillis);
        EXPECT_EQ(center.getPeriodMicros(), c.periodMicros) << c.periodMillis;
        EXPECT_EQ(center.getUrlSwitchPeriods(), c.switchPeriods) << c.periodMillis << " " << c.switchMillis;
    }
}

TEST(NoopPeriodicMessageCenterTest, acceptsEverythingAndRunsNothing) {
    ac::NoopPeriodicMessageCenter center;
    bool ran = false;
    // The builder and the shutdown task set the same variable, so one check at the end covers
    // both.
    center.registerPeriodicEvent(
        1,
        [&](ac::MessageAllocator&) -> ProtobufCMessage* {
            ran = true;
            return nullptr;
        },
        ac::PeriodicTaskSettings());
    center.addShutdownTask([&] { ran = true; }, ac::PeriodicTaskSettings());
    center.start();
    center.stop();
    EXPECT_FALSE(ran);
    // Reported as OK although no heartbeat was sent, so code that looks at the status sees no
    // failure where there is no center at work.
    EXPECT_EQ(center.getHeartbeatStatus(), ac::PeriodicMessageCenter::HEARTBEAT_OK);
    EXPECT_EQ(center.getLastPeriodicRequestTime(), 0);
}

// One period of a task that fails every time it runs.
void failingPeriod(ac::PeriodicTaskState& state, std::vector<std::uint64_t>& runs, std::uint64_t period) {
    // A skipped period is not passed to failed(), yet it counts as a failure: the caller sees 400
    // failures after 400 periods although far fewer ran.
    if (state.skip(false)) return;
    runs.push_back(period);
    // The 10 is the period in seconds, from which the duration in the log is worked out: the 61st
    // failure gives 61 * 10 = 610.
    state.failed("no server", 10, false);
}

TEST(PeriodicTaskStateTest, failuresAreLoggedAtOneSixtyAndThreeSixtyAndSkippedEverySixthPeriodAfterThirty) {
    testsupport::RecordingLog log(util::Log::LOG_FINEST);
    ac::PeriodicTaskState state("config", &log);
    std::vector<std::uint64_t> runs;
    for (std::uint64_t period = 1; period <= 400; ++period) failingPeriod(state, runs, period);
    EXPECT_EQ(state.getFailures(), 400u);
    // Every period up to the 30th failure, then every sixth.
    EXPECT_EQ(runs[29], 30u);
    // After 30 failures a period runs when the failures before it divide by 6: the 31st has 30
    // before it, the 37th has 36, and the last run, the 397th, has 396.
    EXPECT_EQ(runs[30], 31u);
    EXPECT_EQ(runs[31], 37u);
    EXPECT_EQ(runs.back(), 397u);
    const std::vector<std::string> texts = log.texts();
    ASSERT_EQ(texts.size(), 3u) << log.joined();
    EXPECT_EQ(texts[0], "Exception handling periodic task config: no server");
    // Periods 61 and 361 are both among those that still run, being 31 + 5 * 6 and 31 + 55 * 6. If
    // the skipping changed so that they were left out, these two lines would be affected too.
    EXPECT_EQ(texts[1], "Periodic task has been failing for 610 seconds: config: no server");
    EXPECT_EQ(texts[2], "Periodic task has been failing for 3610 seconds: config: no server");
    // Three lines with one at warning and one at severe: the level changes as the failure lasts.
    EXPECT_EQ(log.count(std::to_string(util::Log::LOG_WARNING) + ":"), 1u) << log.joined();
    EXPECT_EQ(log.count(std::to_string(util::Log::LOG_SEVERE) + ":"), 1u) << log.joined();

    state.succeeded(false);
    EXPECT_EQ(state.getFailures(), 0u);
    EXPECT_EQ(log.texts().back(), "Successfully handled periodic task config");
    state.succeeded(false);  // logged once, when failures end
    EXPECT_EQ(log.count("Successfully handled"), 1u);
    // Success has set the count back to 0, so this is a first failure again and is logged with the
    // text for one, not with a duration.
    state.failed("again", 10, false);
    EXPECT_EQ(log.texts().back(), "Exception handling periodic task config: again");
}

}  // namespace

// The path agent in a DEFAULT process against the test monitoring server: its
// services start before the modules, a finished path reaches the server as
// SUB_PATH, the server's method-metadata requests are answered, and the
// correlation is refused before initialisation and after shutdown.
#include <gtest/gtest.h>

#include <apr_time.h>

#include <google/protobuf/util/json_util.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PathAgentTestSupport.h"
#include "agent/CorrelationNotInitializedException.h"
#include "agent/HostnameResolver.h"
#include "agent/HostnameResolverAsync.h"
#include "correlation/AtomicTagIdProvider.h"
#include "correlation/AutosensorStatistics.h"
#include "correlation/StatisticsCollector.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages.pb-c.h"
#include "protocols/messages.pb.h"
#include "testsupport/BlockedThread.h"
#include "util/AssertionErrorException.h"

namespace {

using pathagenttest::awaitRecord;
using pathagenttest::content;
using pathagenttest::field;
using pathagenttest::TestPathAgent;

// Runs a whole agent inside the test process and judges it by the records the test server
// received, by the agent's log text and by its getters. The fixture scripts and starts the server
// first, because an agent is built with the server's URL and its paths need the scripted server
// id. The usual order is flags and options, initialize, awaitServerId, traceOnePath, a wait for
// the record, shutdown. The plain TEST cases at the end need no server: they read the startup
// configuration of an agent that was not initialised, or draw tag ids directly.
class PathAgentTest : public ::testing::Test {
protected:
    PathAgentTest() {
        // The script comes before start, so even the first cluster runtime request is answered
        // with server 3.
        pathagenttest::scriptServerId(server_);
        server_.start();
    }
    // The agent is a local of the test body and is destroyed before the fixture, so its shutdown
    // still finds a running server, even when an ASSERT left the test early.
    ~PathAgentTest() override { server_.stop(); }

    std::function<bool(const std::string&)> subPath() {
        return [](const std::string& record) { return field(record, "contentType") == "SUB_PATH"; };
    }

    testserver::TestServer server_;
};

TEST_F(PathAgentTest, aDefaultProcessStartsItsServicesBeforeTheModulesAndSendsFinishedPaths) {
    TestPathAgent agent(server_.url());
    ASSERT_TRUE(agent.initialize());
    // The probe module took this snapshot while initialize was running. The getters asked now
    // would show the same services, but not that they were there before the modules.
    const TestPathAgent::AtModules atModules = agent.atModules();
    EXPECT_TRUE(atModules.initialized);
    EXPECT_TRUE(atModules.resolver);
    EXPECT_TRUE(atModules.correlation);
    EXPECT_TRUE(atModules.senderStarted);
    // The default resolver is the c-ares one, and the engine got it.
    EXPECT_NE(dynamic_cast<agent::HostnameResolverAsync*>(agent.getHostnameResolver()), nullptr);
    EXPECT_TRUE(agent.requireCorrelation().isHostnameProcessingOn());

    // Without this wait the engine could still be refusing paths, and traceOnePath would return
    // false depending on timing.
    ASSERT_TRUE(agent.awaitServerId());
    ASSERT_TRUE(pathagenttest::traceOnePath(agent.requireCorrelation()));
    const std::string record = awaitRecord(server_, subPath());
    ASSERT_FALSE(record.empty()) << agent.logText();
    EXPECT_NE(record.find("\"messageType\":\"protocols.messages.SubPathMessage\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"lastMessage\":true"), std::string::npos) << record;
    EXPECT_NE(agent.logText().find("Started HostnameResolver (c-ares): refresh period: "), std::string::npos);

    agent.shutdown(false);
    EXPECT_EQ(agent.getSubPathSender(), nullptr);
    // A try block instead of EXPECT_THROW, because the message text is checked too. FAIL covers
    // the case where nothing is thrown.
    try {
        static_cast<void>(agent.requireCorrelation());
        FAIL() << "the correlation is gone after shutdown";
    } catch (const agent::CorrelationNotInitializedException& error) {
        EXPECT_EQ(error.getMessage(), "Correlation not yet created or already deleted");
    }
}

TEST_F(PathAgentTest, pathAndAutosensorStatisticsTravelWithTheHeartbeat) {
    TestPathAgent agent(server_.url());
    ASSERT_TRUE(agent.getFlagRegistry().setBoolFlag("debugEnableAutosensorStatisticsNative", true, true, 100));
    ASSERT_TRUE(agent.initialize());
    ASSERT_TRUE(agent.awaitServerId());
    ASSERT_TRUE(pathagenttest::traceOnePath(agent.requireCorrelation()));
    ASSERT_NE(nullptr, agent.getAutosensorStatistics());
    agent.getAutosensorStatistics()->addValue(2);
    // Close the periods now instead of a minute later.
    const std::int64_t later = apr_time_now() + 61000000;
    agent.getPathStatistics()->rollPeriod(later);
    agent.getAutosensorStatistics()->rollPeriod(later);
    // Heartbeats sent before the periods were closed can lack the statistics, so the content type
    // alone would match too early.
    const std::string heartbeat = awaitRecord(server_, [](const std::string& record) {
        return field(record, "contentType") == "HEARTBEAT" && record.find("pathStatistics") != std::string::npos;
    });
    ASSERT_FALSE(heartbeat.empty()) << agent.logText();
    // One trace was finished, hence 1. The 2 below is the only value added and so the maximum; it
    // stands in quotes because protobuf's JSON form writes 64-bit integers as strings.
    EXPECT_NE(heartbeat.find("\"rootPathsProcessed\":1"), std::string::npos) << heartbeat;
    EXPECT_NE(heartbeat.find("\"removedSamplesMax\":\"2\""), std::string::npos) << heartbeat;
    agent.shutdown(false);
}

TEST_F(PathAgentTest, theCorrelationIsRefusedBeforeInitialisation) {
    TestPathAgent agent(server_.url());
    // Both accessors throw here; neither hands out a null that a caller would have to check.
    EXPECT_THROW(static_cast<void>(agent.requireCorrelation()), agent::CorrelationNotInitializedException);
    EXPECT_THROW(static_cast<void>(agent.getCorrelation()), agent::CorrelationNotInitializedException);
}

// A stop while the sender waits still sends what ended before it: with a
// finished-paths delay of a minute only the final flush can send the path.
TEST_F(PathAgentTest, shutdownFlushesFinishedPathsOnce) {
    TestPathAgent agent(server_.url());
    // 60000000 microseconds are the minute named above. The flag is changed before initialize so
    // that the sender's first wait is already the long one.
    agent.getFlagRegistry().getIntFlag("subPathSender.sendFinishedPathsDelayUsec", 100000)->exchange(60000000);
    ASSERT_TRUE(agent.initialize());
    // The sender's first cycle ran at its start; it waits now.
    ASSERT_TRUE(testsupport::awaitAsleepNamed("subpathsender"));
    ASSERT_TRUE(agent.awaitServerId());
    ASSERT_TRUE(pathagenttest::traceOnePath(agent.requireCorrelation()));
    agent.shutdown(false);
    EXPECT_FALSE(awaitRecord(server_, subPath()).empty()) << agent.logText();
}

// The synchronous road before a suspension: the path is on the server when
// the call returns, without the sender thread (whose delay is a minute here).
TEST_F(PathAgentTest, aSynchronousSendFlushesEveryFinishedPathAtOnce) {
    TestPathAgent agent(server_.url());
    agent.getFlagRegistry().getIntFlag("subPathSender.sendFinishedPathsDelayUsec", 100000)->exchange(60000000);
    // This flag and the finest level below are set for the log line checked at the end; the
    // constructor of TestPathAgent chose only info.
    agent.getFlagRegistry().getBoolFlag("debugLogPathSendContextNative", false)->exchange(true);
    agent.options["loglevel"] = "finest";
    ASSERT_TRUE(agent.initialize());
    ASSERT_TRUE(testsupport::awaitAsleepNamed("subpathsender"));
    ASSERT_TRUE(agent.awaitServerId());
    ASSERT_TRUE(pathagenttest::traceOnePath(agent.requireCorrelation()));
    agent.sendSubPathsSync();
    // Half a second is far below the minute of delay, so a record found in this time cannot come
    // from the sender's next cycle.
    EXPECT_FALSE(awaitRecord(server_, subPath(), std::chrono::milliseconds(500)).empty()) << agent.logText();
    EXPECT_NE(agent.logText().find("Send Sync SubPathMessage: tagId("), std::string::npos) << agent.logText();
    agent.shutdown(false);
}

TEST_F(PathAgentTest, theServersMethodMetaDataRequestIsAnsweredFromTheRegistry) {
    TestPathAgent agent(server_.url());
    ASSERT_TRUE(agent.initialize());

    protocols::messages::MethodMetaDataRequest request;
    // Id 5 is unknown and asked for twice: the answer must hold one entry for each requested id,
    // three here, and not one for each distinct id.
    for (uint64_t id : {5ULL, 5ULL, 0x6c395809dd7e4698ULL}) request.add_id(id);
    server_.script().addServerRequest(PROTOCOLS__DISPATCHING__CONTENT__TYPE__METHOD_METADATA_RESOLUTION,
                                      request.SerializeAsString(), agent.getAgentId());
    // Request and answer share the content type, so only mepType tells the agent's answer apart.
    const std::string answer = awaitRecord(server_, [](const std::string& record) {
        return field(record, "contentType") == "METHOD_METADATA_RESOLUTION" && field(record, "mepType") == "RESPONSE";
    });
    ASSERT_FALSE(answer.empty()) << agent.logText();
    protocols::messages::MethodMetaDataResponse response;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(content(answer), &response).ok()) << answer;
    ASSERT_EQ(response.methodmetadata_size(), 3) << answer;
    for (int i = 0; i < 2; ++i) {
        const protocols::messages::MethodMetaDataContent& unknown = response.methodmetadata(i);
        EXPECT_EQ(unknown.methodid(), 5u);
        EXPECT_EQ(unknown.methodname().value(), "<unknown>");
        EXPECT_EQ(unknown.classname().value(), "<unknown>");
        EXPECT_EQ(unknown.filename().ccsid(), 1209);
    }
    // The entries keep the order of the request, so the third id is at index 2. Its empty name
    // differs from the "<unknown>" given for an id that is not registered.
    EXPECT_EQ(response.methodmetadata(2).methodid(), 0x6c395809dd7e4698ULL);
    EXPECT_EQ(response.methodmetadata(2).methodname().value(), "");
    agent.shutdown(false);
}

// A seam where the resolver cannot start: the severe line, false from
// initialize, and the modules still initialised.
class FailingResolverAgent : public TestPathAgent {
public:
    using TestPathAgent::TestPathAgent;
    // Throwing from the start hook drives initialize into its failure branch. The exception's text
    // must reappear at the end of the log line.
    void startHostnameResolver() override { throw std::runtime_error("no resolver here"); }
};

TEST_F(PathAgentTest, aResolverThatCannotStartFailsTheInitialisation) {
    FailingResolverAgent agent(server_.url());
    EXPECT_FALSE(agent.initialize());
    // The probe ran although initialize returned false. It found no correlation:
    // requireCorrelation threw inside the probe, which caught that and left its flag false.
    EXPECT_TRUE(agent.atModules().initialized);
    EXPECT_FALSE(agent.atModules().correlation);
    EXPECT_NE(agent.logText().find("Unable to start hostname resolution: no resolver here"), std::string::npos)
        << agent.logText();
    agent.shutdown(false);
}

TEST_F(PathAgentTest, theResolverFollowsItsOptionAndFlag) {
    {
        // Each agent has a block of its own, so the first is destroyed before the second is built.
        TestPathAgent agent(server_.url());
        agent.options["enablehostnameresolution"] = "false";
        ASSERT_TRUE(agent.initialize());
        EXPECT_EQ(agent.getHostnameResolver(), nullptr);
        EXPECT_FALSE(agent.requireCorrelation().isHostnameProcessingOn());
        agent.shutdown(false);
    }
    {
        TestPathAgent agent(server_.url());
        agent.getFlagRegistry().getBoolFlag("debugEnableAsyncHostnameResolverNative", true)->exchange(false);
        ASSERT_TRUE(agent.initialize());
        // The cast shows which implementation was chosen: with the flag off it must be this class,
        // where the first test expects HostnameResolverAsync.
        auto* resolver = dynamic_cast<agent::HostnameResolver*>(agent.getHostnameResolver());
        ASSERT_NE(resolver, nullptr);
        EXPECT_TRUE(resolver->isActive());
        EXPECT_NE(agent.logText().find("Started HostnameResolver: localhost resolving disabled"), std::string::npos);
        agent.shutdown(false);
        // This reads through the pointer taken before shutdown, so the test depends on shutdown
        // stopping the resolver without deleting it.
        EXPECT_FALSE(resolver->isActive());
    }
}

// Size options left unset or given as -1 take the engine's limits.
TEST(PathAgentStartupConfig, limitOptionsLeftAtMinusOneTakeTheDefaults) {
    // One value goes to all five options, and the numbers after it are the limits expected from
    // it. The row with 7 shows that any other number is taken as given, the same for each limit.
    struct Case {
        const char* value;
        uint32_t paths, nodes, attachments, callStack, ignoreCount;
    } cases[] = {
        {nullptr, 10000, 100000, 200000, 500, 5},
        {"-1", 10000, 100000, 200000, 500, 5},
        {"7", 7, 7, 7, 7, 7},
    };
    for (const Case& c : cases) {
        TestPathAgent agent("http://127.0.0.1:9");
        // A null value leaves the options out of the map altogether, which is a different case
        // from passing "-1".
        if (c.value != nullptr) {
            for (const char* option : {"absolutesubpathlimit", "absolutenodelimit", "absoluteattachmentlimit",
                                       "subpathnodecallstacklimit", "aggregationignorecount"}) {
                agent.options[option] = c.value;
            }
        }
        // The options must be set by now; initialize is not needed for this call.
        const correlation::CorrelationStartupConfig config = agent.readDebugFlags();
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        EXPECT_EQ(config.absolutePathLimit, c.paths);
        EXPECT_EQ(config.absoluteNodeLimit, c.nodes);
        EXPECT_EQ(config.absoluteAttachmentLimit, c.attachments);
        EXPECT_EQ(config.nodeCallStackLimit, c.callStack);
        EXPECT_EQ(config.aggregationIgnoreCount, c.ignoreCount);
        EXPECT_TRUE(config.nodeAggregation);
        EXPECT_TRUE(config.pathAgentAggregationCapability);
    }
}

TEST(PathAgentStartupConfig, theAggregationFlagTurnsNodeAggregationOff) {
    TestPathAgent agent("http://127.0.0.1:9");
    // Only the flag changes here. The test above finds node aggregation on when the flag is left
    // alone.
    agent.getFlagRegistry().getBoolFlag("debugEnableAggregationNative", true)->exchange(false);
    agent.options["applicationid"] = "shop";
    const correlation::CorrelationStartupConfig config = agent.readDebugFlags();
    EXPECT_FALSE(config.nodeAggregation);
    EXPECT_EQ(config.defaultApplicationId, "shop");
}

// Tag ids wrap within 31 bits, and threads drawing at once never share one.
TEST(TagIds, wrapAfterTheLargestPositiveIdAndAreNeverHandedOutTwice) {
    correlation::AtomicTagIdProvider wrapping;
    // Starting at the top of the range, 0x7fffffff is still handed out; then come 0 and 1, not the
    // negative number that follows it in 32 bits.
    wrapping.setTagId(0x7fffffff);
    EXPECT_EQ(wrapping.nextTagId(), 0x7fffffff);
    EXPECT_EQ(wrapping.nextTagId(), 0);
    EXPECT_EQ(wrapping.nextTagId(), 1);

    correlation::AtomicTagIdProvider shared;
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 20000;
    // The outer vector has its full size before the threads start, and each thread appends only to
    // its own inner vector, so the provider is the one thing they share and no lock is needed.
    std::vector<std::vector<int32_t>> drawn(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The index is captured by value, because the loop goes on changing t while the threads
        // run.
        threads.emplace_back([&shared, &drawn, t] {
            for (int i = 0; i < PER_THREAD; ++i) drawn[t].push_back(shared.nextTagId());
        });
    }
    for (std::thread& thread : threads) thread.join();
    // 8 threads with 20000 draws each make 160000 ids. As all must lie from 0 to 159999 without a
    // repeat, each one was drawn exactly once, with no gap. The range checks also keep the index
    // into this vector valid.
    std::vector<bool> seen(THREADS * PER_THREAD, false);
    for (const auto& ids : drawn) {
        for (int32_t id : ids) {
            ASSERT_GE(id, 0);
            ASSERT_LT(id, THREADS * PER_THREAD);
            ASSERT_FALSE(seen[id]) << id;
            seen[id] = true;
        }
    }
}

}  // namespace

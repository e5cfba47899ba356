/*
 * Drives the engine through the life of a path: start, exclusive access, end, timeout and release,
 * with the refusals, counters and log lines that go with them. A start yields a handle, or 0 when
 * it is refused, and a refused start frees its incoming link. Ending a path makes the handle
 * invalid and puts the path into a finished vector, from which it is taken and released. Each test
 * builds its own engine, and settings changed through flags are followed by reloadConfiguration
 * before they are checked. The coarse clock is set outside the engine, so the timeout tests set it
 * before they start paths.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "CorrelationFixture.h"
#include "agent/multiprocess/CompanionMethodDescriptor.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/detail/CoarseClock.h"
#include "correlation/detail/SqlNormalizationCache.h"
#include "correlation/detail/TimeoutHandler.h"
#include "instrumentation/core/MethodRegistry.h"

namespace {

using correlation::HTessline;
using correlation::PathStatistics;
using correlationtest::CountedLink;
using correlationtest::Engine;
using correlationtest::EngineOptions;

uint32_t statisticsWord(Engine& e, PathStatistics::Word w) { return e.state.getStatistics()->words[w]; }

// Whether a settings row with the label shows the value.
bool hasRow(Engine& e, const std::string& label, const std::string& value) {
    for (const std::string& text : e.log.texts()) {
        // The label must open the line and the value must close it after a space, so 10000 does
        // not match a line ending in 110000. The size check comes first because the unsigned
        // subtraction below would wrap for a line no longer than the value.
        if (text.compare(0, label.size(), label) == 0 && text.size() > value.size() &&
            text.compare(text.size() - value.size() - 1, std::string::npos, " " + value) == 0) {
            return true;
        }
    }
    return false;
}

TEST(CorrelationEngine, logsItsSettingsTableOnlyWhenAsked) {
    EngineOptions options;
    options.logSettings = true;
    options.startup.nodeAggregation = false;
    Engine engine(options);
    EXPECT_TRUE(hasRow(engine, "Path limit (absolute)", "10000")) << engine.log.joined();
    EXPECT_TRUE(hasRow(engine, "Long paths (max/timeout)", "100 / 1h 30m 0s"));
    EXPECT_TRUE(hasRow(engine, "Exceeded long paths timeout", "10m 0s"));
    EXPECT_TRUE(hasRow(engine, "Node limit (current/absolute)", "10000 / 100000"));
    EXPECT_TRUE(hasRow(engine, "Node aggregation", "false"));
    EXPECT_FALSE(engine.log.contains("Max aggregations per sequence"));
    EXPECT_FALSE(engine.log.contains("Default application id"));
    EXPECT_TRUE(hasRow(engine, "Node processing tasks", "SQLNormalizing AttachmentContent "));
    EXPECT_EQ(1u, engine.state.getPoolSizes()->attachments) << "the global connection-pool attachment";

    Engine quiet;
    EXPECT_FALSE(quiet.log.contains("Path limit"));
}

// A state is reported by the first call that meets it: 20 is lowered to 15 and logged, the next
// call is silent, and a new value after a reload is reported again.
TEST(CorrelationEngine, trafficManagementReportsEachChangeOnce) {
    Engine engine;
    engine.flags.setIntFlag("subPathSamplingExponent", 20, false);
    engine.engine->reloadConfiguration();
    engine.engine->trafficManagement(true);
    EXPECT_TRUE(engine.log.contains("Global Traffic Management Exponent reduced from 20 to 15")) << engine.log.joined();
    engine.log.clear();
    engine.engine->trafficManagement(true);
    EXPECT_TRUE(engine.log.empty());
    engine.flags.setIntFlag("subPathSamplingExponent", -5, false);
    engine.engine->reloadConfiguration();
    engine.engine->trafficManagement(true);
    engine.engine->trafficManagement(true);
    EXPECT_EQ(1u, engine.log.count("Invalid Traffic Management Exponent -5 was set"));
    engine.flags.setIntFlag("subPathSamplingExponent", 0, false);
    engine.engine->reloadConfiguration();
    engine.engine->trafficManagement(true);
    EXPECT_TRUE(hasRow(engine, "Rootpath Traffic Management", "disabled")) << engine.log.joined();
}

// The id is printed as 16 hex digits, followed by class and method, by the method alone when it
// has no class, or by a marker when no registry is set or the registry does not know the id.
TEST(CorrelationEngine, namesMethodsAndCountsCachesThroughTheMethodRegistry) {
    Engine engine;
    correlation::Correlation& e = *engine.engine;
    EXPECT_EQ("0x0000000000000042,<no methodregistry>", e.describeMethod(0x42));

    instrumentation::core::MethodRegistry registry;
    auto method = [](uint64_t id, const char* className, const char* methodName) {
        agent::multiprocess::CompanionMethodDescriptor::Fields fields;
        fields.methodId = id;
        if (className != nullptr) fields.className = util::EncodedString(className, 1209);
        fields.methodName = util::EncodedString(methodName, 1209);
        return boost::make_shared<agent::multiprocess::CompanionMethodDescriptor>(std::move(fields));
    };
    registry.addMethod(method(0x42, "Orders", "list"));
    registry.addMethod(method(0x43, nullptr, "handler"));
    e.setMethodRegistry(&registry);
    const struct {
        uint64_t id;
        const char* text;
    } cases[] = {
        {0x42, "0x0000000000000042,Orders.list"},
        {0x43, "0x0000000000000043,handler"},
        {0xabcdef0123456789, "0xabcdef0123456789,<null>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, e.describeMethod(c.id));

    // The health log reports what the caches hold.
    e.getSqlNormalizationCache().insert(1, 11, "select ?", 4096);
    e.getSqlNormalizationCache().insert(2, 12, "update ?", 4096);
    e.getSqlNormalizationCache().insert(3, 13, "delete ?", 4096);
    engine.flags.setBoolFlag("debugLogHealthCorrelationNative", true, false, 0);
    engine.state.setForcedPeriod(true);
    e.logPoolStatistics();
    // Method=2 counts the two methods registered above and Sql=3 the three statements with
    // different keys; the other two caches were not filled.
    EXPECT_TRUE(engine.log.contains("CACHE[Method=2, String=0, Sql=3, Hostname=0]")) << engine.log.joined();
}

TEST(CorrelationEngine, startAndEndAPath) {
    Engine engine;
    const HTessline handle = engine.start();
    ASSERT_NE(0u, handle);
    EXPECT_TRUE(engine.engine->isValidPath(handle));
    EXPECT_FALSE(engine.engine->isPathMarked(handle));
    EXPECT_EQ(1u, statisticsWord(engine, PathStatistics::STARTED));
    // The engine takes its time from this field, so the 5000 added between start and end come back
    // as the duration.
    engine.now += 5000;
    EXPECT_TRUE(engine.engine->endPath(handle, -1, false));
    EXPECT_FALSE(engine.engine->isValidPath(handle)) << "the handle stops working at the end, before sending";
    EXPECT_FALSE(engine.engine->endPath(handle, -1, false));
    EXPECT_TRUE(engine.log.contains("access not valid")) << engine.log.joined();
    EXPECT_EQ(1u, statisticsWord(engine, PathStatistics::WARNING_PATH_HANDLE_NOT_VALID));

    std::vector<correlation::SubPath*> finished;
    engine.engine->takeFinishedPaths(finished);
    ASSERT_EQ(1u, finished.size());
    EXPECT_EQ(5000, finished[0]->getDuration());
    EXPECT_EQ(42, finished[0]->getKey().agentId);
    EXPECT_EQ(77, finished[0]->getKey().clusterId);
    EXPECT_EQ(3, finished[0]->getKey().serverId);
    engine.engine->releaseSubPath(finished[0]);
    EXPECT_EQ(0u, engine.engine->getSubPathCount());
}

TEST(CorrelationEngine, malformedAndStaleHandlesFindNothing) {
    Engine engine;
    const HTessline handle = engine.start();
    // Keeps the upper half of a valid handle and clears the lower half, which picks the place in
    // the path table, so that other places can be combined with it.
    const uint64_t generation = handle & 0xFFFFFFFF00000000ULL;
    // Place 0 holds no path, 4096 and 5000 lie past the end of the table, and adding 1 << 32 keeps
    // the place but changes the upper half, as in a handle from another use of that place.
    for (HTessline bad :
         std::vector<HTessline>{generation, generation | 4096, generation | 5000, handle + (1ULL << 32)}) {
        correlation::SubPathAccess access(false);
        EXPECT_EQ(nullptr, engine.engine->accessSubPath(bad, access, "test", false)) << std::hex << bad;
        EXPECT_FALSE(engine.engine->isValidPath(bad));
    }
    EXPECT_FALSE(engine.engine->isValidPath(0));
    EXPECT_TRUE(engine.engine->endPath(handle, -1, false));
}

TEST(CorrelationEngine, ignoredPathsSucceedWithoutEffect) {
    Engine engine;
    correlation::ExternalPathData data;
    data.tagId = 9;
    for (correlation::HLink link : {correlation::IGNORED_LINK, correlation::IGNORED_ROOTPATH_NOLINK}) {
        const HTessline handle = engine.engine->startPathInternal(1, -1, link, data, nullptr);
        // Built from the tag id, without a path behind it: 9 in the upper half and bit 31 set give
        // 0x0000000980000000. Later calls accept such a handle and do nothing, and the sub-path
        // count of 0 below confirms that none was taken.
        EXPECT_EQ((9ULL << 32) | 0x80000000ULL, handle);
        EXPECT_TRUE(engine.engine->isValidPath(handle));
        EXPECT_TRUE(engine.engine->isPathMarked(handle));
        EXPECT_TRUE(engine.engine->endPath(handle, -1, false));
    }
    EXPECT_EQ(0u, engine.engine->getSubPathCount());

    std::atomic<int> deleted{0};
    const correlation::HLink linkHandle =
        engine.engine->registerLink("test", 0, std::make_unique<CountedLink>(5, &deleted, true));
    // An incoming link that is itself marked as ignored leads to the same kind of handle, and the
    // link is deleted although no path keeps it.
    EXPECT_TRUE(correlation::isIgnoredPathHandle(engine.start(linkHandle)));
    EXPECT_EQ(1, deleted.load());
}

// One way to make a start fail. The arrange step changes an otherwise working engine, and counter
// is the statistics word that must then be 1. With -1 neither a count nor a logged reason is
// checked, so reason may be null.
struct Refusal {
    const char* name;
    std::function<void(Engine&)> arrange;
    int counter;  // -1: none
    const char* reason;
    int32_t linkServerId = 3;  // the incoming link names the server
};

TEST(CorrelationEngine, refusedStartsReturnZeroCountTheirReasonAndFreeTheLink) {
    const std::vector<Refusal> refusals = {
        {"inactive", [](Engine& e) { e.agentState.active = false; }, -1, nullptr},
        {"no cluster time", [](Engine& e) { e.agentState.clusterTime = false; }, -1, nullptr},
        {"server id 0", [](Engine& e) { e.agentState.serverId = 0; }, -1, nullptr, 0},
        {"dispatcher limit", [](Engine& e) { e.agentState.overloaded = true; }, PathStatistics::SKIPPED_AGENT_LIMIT,
         "Agent reached resource limit (dispatcher)"},
        {"node pool at 80 %",
         [](Engine& e) {
             // Eight of the ten nodes allowed below are taken, exactly 80 %, and kept in heldNodes
             // so that they stay in use.
             for (int i = 0; i < 8; ++i) e.heldNodes.push_back(e.engine->takeNode());
         },
         PathStatistics::SKIPPED_NODE_POOL, "Correlation Node pool is on limit"},
        {"path pool",
         [](Engine& e) {
             // Two open paths use up the limit of 2 set below, so the start under test finds no
             // sub-path left.
             e.start();
             e.start();
         },
         PathStatistics::SKIPPED_PATH_POOL, "Correlation Path pool is exhausted"},
        {"attachment pool", [](Engine& e) { e.engine->getAttachmentPool().setCapacity(1); },
         PathStatistics::SKIPPED_ATTACHMENT_POOL, "Correlation Attachment pool is exhausted"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        EngineOptions options;
        options.startup.absoluteNodeLimit = 10;
        options.startup.absolutePathLimit = 2;
        Engine engine(options);
        // A path that was started makes the skip report show.
        ASSERT_TRUE(engine.engine->endPath(engine.start(), -1, false));
        // Gives the first path back, so that it does not count against the limit of 2 when the row
        // is arranged.
        engine.releaseFinished();
        refusal.arrange(engine);
        std::atomic<int> deleted{0};
        const correlation::HLink link = engine.engine->registerLink(
            "test", 0, std::make_unique<CountedLink>(1, &deleted, false, refusal.linkServerId));
        EXPECT_EQ(0u, engine.start(link));
        EXPECT_EQ(1, deleted.load()) << "the incoming link is freed";
        EXPECT_EQ(0u, engine.engine->getLinks().countLinks());
        if (refusal.counter >= 0) {
            EXPECT_EQ(1u, statisticsWord(engine, static_cast<PathStatistics::Word>(refusal.counter)));
            EXPECT_EQ(1u, statisticsWord(engine, PathStatistics::SKIPPED));
            // One path started and one skipped make 1 of 2, 50 %. The path pool row has started
            // three before its refusal, which changes these figures, so it is let off this check.
            EXPECT_TRUE(engine.log.contains("PATH-CREATION-SKIPPED: Currently 1 of 2 (50 %) paths skipped") ||
                        refusal.counter == PathStatistics::SKIPPED_PATH_POOL)
                << engine.log.joined();
            EXPECT_TRUE(engine.log.contains(std::string("(last reason: ") + refusal.reason + ")"))
                << engine.log.joined();
        }
    }
}

// The throttled report comes at the first skip; at the stop the count since
// then is reported once more, and only when it grew.
TEST(CorrelationEngine, theStopReportsTheSkippedPathsTheThrottleHeldBack) {
    Engine engine;
    engine.engine->reportSkippedPaths();
    EXPECT_FALSE(engine.log.contains("PATH-CREATION-SKIPPED")) << "nothing skipped, nothing reported";
    ASSERT_TRUE(engine.engine->endPath(engine.start(), -1, false));
    engine.releaseFinished();
    engine.agentState.overloaded = true;
    // Five refusals give one line, written at the first of them, when 1 of 2 paths was skipped.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(0u, engine.start());
    EXPECT_EQ(1u, engine.log.count("PATH-CREATION-SKIPPED")) << engine.log.joined();
    EXPECT_TRUE(engine.log.contains("PATH-CREATION-SKIPPED: Currently 1 of 2 (50 %) paths skipped"))
        << engine.log.joined();
    engine.engine->reportSkippedPaths();
    EXPECT_TRUE(
        engine.log.contains("PATH-CREATION-SKIPPED: Currently 5 of 6 (83 %) paths skipped due to resource "
                            "limitations (last reason: Agent reached resource limit (dispatcher))"))
        << engine.log.joined();
    // The skip count has not grown since the last report, so no third line appears.
    engine.engine->reportSkippedPaths();
    EXPECT_EQ(2u, engine.log.count("PATH-CREATION-SKIPPED")) << engine.log.joined();
}

// The line is written once for the engine, not once per outage: the count stays at one after the
// id was present and went away again.
TEST(CorrelationEngine, withoutAServerIdNoPathStartsAndTheLogSaysWhyOnce) {
    Engine engine;
    engine.agentState.serverId = 0;
    const std::string line = "No path started: the monitoring server has not sent the cluster's runtime information";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, engine.start());
    EXPECT_EQ(1u, engine.log.count(line)) << engine.log.joined();
    engine.agentState.serverId = 3;
    const HTessline handle = engine.start();
    EXPECT_NE(0u, handle);
    EXPECT_TRUE(engine.engine->endPath(handle, -1, false));
    engine.agentState.serverId = 0;
    EXPECT_EQ(0u, engine.start());
    EXPECT_EQ(1u, engine.log.count(line)) << engine.log.joined();
}

// An agent that started without a server traces before the server's first
// answer (no cluster time): a path starts with the server id known from earlier
// runs, or with none (its messages go to any server). An inactive agent still
// traces nothing.
TEST(CorrelationEngine, afterAStartWithoutServerAPathStartsWithoutClusterTimeAndWithTheServerIdKnownOrNone) {
    for (const int32_t serverId : {3, 0}) {
        SCOPED_TRACE(serverId);
        Engine engine;
        engine.agentState.withoutServer = true;
        engine.agentState.clusterTime = false;
        engine.agentState.serverId = serverId;
        const HTessline handle = engine.start();
        ASSERT_NE(0u, handle) << engine.log.joined();
        EXPECT_TRUE(engine.engine->endPath(handle, -1, false));
        std::vector<correlation::SubPath*> finished;
        engine.engine->takeFinishedPaths(finished);
        ASSERT_EQ(1u, finished.size());
        EXPECT_EQ(serverId, finished[0]->getKey().serverId);
        engine.engine->releaseSubPath(finished[0]);
        EXPECT_FALSE(engine.log.contains("No path started")) << engine.log.joined();
        // The start without a server lifts the demand for cluster time and a server id, but not
        // the demand for an active agent.
        engine.agentState.active = false;
        EXPECT_EQ(0u, engine.start());
    }
}

TEST(CorrelationEngine, thePathTableHoldsAtMost4094PathsUntilOneLeaves) {
    Engine engine;
    std::vector<HTessline> handles;
    // The paths all stay open, since an ended one would free its place in the table at once.
    for (int i = 0; i < 4094; ++i) {
        const HTessline handle = engine.start();
        ASSERT_NE(0u, handle) << i;
        handles.push_back(handle);
    }
    // The table refuses after a sub-path was already taken from the pool, so that sub-path has to
    // go back; otherwise the count below would be 4095.
    EXPECT_EQ(0u, engine.start());
    EXPECT_TRUE(engine.log.contains("startPath: PathAccessor Limit(4096) reached")) << engine.log.joined();
    EXPECT_EQ(1u, statisticsWord(engine, PathStatistics::SKIPPED));
    EXPECT_EQ(4094u, engine.engine->getSubPathCount()) << "the refused sub-path went back to the pool";
    EXPECT_EQ(0u, engine.start()) << "refused until a path leaves";
    // Ending is enough to free a table place; the ended path has not been released yet when the
    // next start succeeds.
    EXPECT_TRUE(engine.engine->endPath(handles[10], -1, false));
    EXPECT_NE(0u, engine.start());
}

// Repeats are recognised by the link's content, since each round registers a new object with the
// same number 77. The first use is no repeat, so 1 + 100 starts pass and the 102nd, which is the
// 101st repeat, is refused.
TEST(CorrelationEngine, aLinkRepeatedMoreThanAHundredTimesOnOneThreadIsRefused) {
    Engine engine;
    for (int i = 0; i < 101; ++i) {
        const correlation::HLink link =
            engine.engine->registerLink("test", 0, std::make_unique<CountedLink>(77, nullptr));
        const HTessline handle = engine.start(link);
        ASSERT_NE(0u, handle) << i;
        ASSERT_TRUE(engine.engine->endPath(handle, -1, false));
    }
    const correlation::HLink link = engine.engine->registerLink("test", 0, std::make_unique<CountedLink>(77, nullptr));
    EXPECT_EQ(0u, engine.start(link));
    EXPECT_TRUE(
        engine.log.contains("startPath: repeated usage (100 times) of CorvalineLink[FW2;77;3;5;77;1;7] detected. "))
        << engine.log.joined();
    engine.releaseFinished();
}

TEST(CorrelationEngine, theThreadLocalLinkIsReplacedWithAWarningAndDeletedWithItsThread) {
    Engine engine;
    std::atomic<int> deleted{0};
    // With 1 as the second argument the link is kept for the calling thread, which holds one at a
    // time, so the next registration deletes the earlier link.
    const correlation::HLink first =
        engine.engine->registerLink("parse", 1, std::make_unique<CountedLink>(1, &deleted));
    engine.engine->registerLink("parse", 1, std::make_unique<CountedLink>(2, &deleted));
    EXPECT_EQ(1, deleted.load());
    EXPECT_TRUE(engine.log.contains("created on TLS, but deleting")) << engine.log.joined();
    (void)first;

    // This thread has a place of its own, so link 3 does not push out link 2 of the main thread.
    // When the thread ends, link 3 is deleted, which raises the count from 1 to 2; the join
    // therefore comes before the check.
    std::thread other([&] { engine.engine->registerLink("parse", 1, std::make_unique<CountedLink>(3, &deleted)); });
    other.join();
    EXPECT_EQ(2, deleted.load()) << "the ended thread's link is deleted with its record";
}

TEST(CorrelationEngine, aSecondExclusiveAccessFromAnotherThreadIsRefusedAndMarksThePath) {
    Engine engine;
    const HTessline handle = engine.start();
    // Passes the turn between the threads: 1 means the holder has access, 2 lets it go. Without
    // this order the two accesses might not overlap and nothing would be refused.
    std::atomic<int> stage{0};
    std::thread holder([&] {
        correlation::SubPathAccess access(false);
        EXPECT_NE(nullptr, engine.engine->accessSubPath(handle, access, "methodEnter", false));
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
    });
    while (stage.load() != 1) std::this_thread::yield();
    {
        // This call must return while the holder still has the path, because the holder waits for
        // stage 2; waiting for the path here would never end.
        correlation::SubPathAccess access(false);
        EXPECT_EQ(nullptr, engine.engine->accessSubPath(handle, access, "methodExit", false));
    }
    stage = 2;
    holder.join();
    EXPECT_TRUE(engine.log.contains("PROHIBIT ACCESSING PATH")) << engine.log.joined();
    EXPECT_TRUE(engine.log.contains("other thread called 'methodEnter'")) << engine.log.joined();
    correlation::SubPathAccess later(false);
    // Nobody holds the path any more, yet access stays refused because the clash left its mark on
    // it. Ending the path still works below.
    EXPECT_EQ(nullptr, engine.engine->accessSubPath(handle, later, "methodEnter", true));
    EXPECT_TRUE(engine.log.contains("no access because 'severe multihreaded access was detected'"));
    later.release();
    EXPECT_TRUE(engine.engine->endPath(handle, -1, false));
}

TEST(CorrelationEngine, timedOutPathsMoveToTheFinishedVectorUnlessInUse) {
    // The limit warning is expected below, and its rearming is not tied to one engine, so it is
    // done before the engine is built.
    correlation::TimeoutHandler::rearmLimitWarningForTest();
    Engine engine;
    // With no long-running path allowed, a path that is past the short timeout and not in use is
    // ended at the next sweep.
    engine.flags.setIntFlag("correlation.maxLongRunningPaths", 0, false);
    engine.engine->reloadConfiguration();
    correlation::setCoarseClock(1000);
    const HTessline idle = engine.start();
    const HTessline busy = engine.start();
    correlation::setCoarseClock(1000 + 600001);
    {
        // The access lasts until the end of this block, so the first sweep finds the path in use
        // and the second, after the block, can end it.
        correlation::SubPathAccess access(false);
        ASSERT_NE(nullptr, engine.engine->accessSubPath(busy, access, "methodEnter", false));
        engine.engine->timedOutEnd(false);
    }
    EXPECT_FALSE(engine.engine->isValidPath(idle));
    EXPECT_TRUE(engine.engine->isValidPath(busy)) << "a path in use is left for a later sweep";
    EXPECT_EQ(1u, statisticsWord(engine, PathStatistics::TIMED_OUT));
    EXPECT_TRUE(engine.log.contains("TIMED OUT (SHORT)")) << engine.log.joined();
    EXPECT_TRUE(engine.log.contains("TimeoutHandler: Maximum long running path threshold of 0 was reached"));
    engine.engine->timedOutEnd(false);
    EXPECT_FALSE(engine.engine->isValidPath(busy));
    EXPECT_FALSE(engine.engine->endPath(idle, -1, false));
    engine.releaseFinished();
}

TEST(TimeoutHandler, longRunningPathsUpToTheLimitStayOpen) {
    Engine engine;
    engine.flags.setIntFlag("correlation.maxLongRunningPaths", 2, false);
    engine.engine->reloadConfiguration();
    correlation::setCoarseClock(50000);
    // Three paths meet a limit of 2: at 600001 ms, one past 10 minutes, the first two become
    // long-running and stay open, while the third finds no place and ends.
    std::vector<HTessline> handles = {engine.start(), engine.start(), engine.start()};
    correlation::setCoarseClock(50000 + 600001);
    engine.engine->timedOutEnd(false);
    EXPECT_TRUE(engine.engine->isValidPath(handles[0]));
    EXPECT_TRUE(engine.engine->isValidPath(handles[1]));
    EXPECT_FALSE(engine.engine->isValidPath(handles[2]));
    EXPECT_EQ(2u, engine.engine->getTimeoutHandler().getCurrentLong());
    EXPECT_TRUE(engine.engine->endPath(handles[0], -1, false));
    EXPECT_EQ(1u, engine.engine->getTimeoutHandler().getCurrentLong())
        << "an ended long-running path gives its place back";
    // Counted from the start at 50000, 5400001 ms is one past the 1h 30m allowed for a
    // long-running path, so the remaining one ends too, with the long form of the log line.
    correlation::setCoarseClock(50000 + 5400001);
    engine.engine->timedOutEnd(false);
    EXPECT_FALSE(engine.engine->isValidPath(handles[1]));
    EXPECT_TRUE(engine.log.contains("TIMED OUT (LONG)")) << engine.log.joined();
    engine.releaseFinished();
}

// Tracing threads start paths, add nodes and links and end them while another
// thread keeps changing the settings those calls read and reloading them: each
// call sees one whole record (ThreadSanitizer checks the reads), and a record
// a thread took before stays as it was.
TEST(CorrelationEngine, tracingThreadsRunWhileTheSettingsAreReloaded) {
    Engine engine;
    // Taken before the first reload and read again at the end: the reference must stay usable
    // although later reloads bring in other records.
    const correlation::CorrelationRuntimeConfig::Settings& first = engine.engine->getSettings();
    constexpr int THREADS = 4;
    // Ended paths stay in the finished vector until the end (releasing them
    // needs the sender's check that nobody still holds one): 6000 sub-paths
    // stay within the pool's 10000.
    constexpr int PATHS_PER_THREAD = 1500;
    std::atomic<bool> tracingDone{false};
    std::atomic<int> reloads{0};
    std::atomic<int> failures{0};

    std::thread reloader([&] {
        // At least two rounds run, one with the even and one with the odd values, even if the
        // tracing is done early; the check for more than one reload depends on it.
        for (int round = 0; !tracingDone.load() || round < 2; ++round) {
            // The settings switch together, so 20000 nodes belong with the V3 link on and 10000
            // with it off. A record that mixes the two would come from a half-finished reload.
            const bool odd = (round & 1) != 0;
            engine.flags.setIntFlag("correlation.maxNodesPerPath", odd ? 20000 : 10000, false);
            engine.flags.setIntFlag("stringTruncationLimit", odd ? 100 : 250, false);
            engine.flags.setIntFlag("subPathSamplingExponent", odd ? 1 : 0, false);
            engine.flags.setBoolFlag("debugEnableVemorV3LinkNative", odd, false, 0);
            engine.flags.setBoolFlag("debugEnableSimulatingCustomLinkOnRootPathsNative", odd, false, 0);
            engine.engine->reloadConfiguration();
            reloads.fetch_add(1);
        }
    });
    while (reloads.load() == 0) std::this_thread::yield();

    std::vector<std::thread> tracers;
    for (int t = 0; t < THREADS; ++t) {
        tracers.emplace_back([&] {
            for (int i = 0; i < PATHS_PER_THREAD; ++i) {
                const HTessline handle = engine.start();
                const correlation::Correlation::MethodNodeParameter call{1, 0x77, 3u << 16, -1, -1, -1};
                bool ok = handle != 0 && engine.engine->methodEnter(handle, call, false);
                const correlation::HLink link = ok ? engine.engine->createLink(handle) : 0;
                ok = ok && link != 0 && engine.engine->addLink(handle, false, 12, -1, link);
                ok = ok && engine.engine->methodExit(handle, call) && engine.engine->endPath(handle, -1, false);
                if (!ok) failures.fetch_add(1);
            }
        });
    }
    // The tracers are joined before the flag is set, so the settings keep changing for as long as
    // paths run. The reloader is joined before the paths are released and the last settings are
    // read.
    for (std::thread& tracer : tracers) tracer.join();
    tracingDone.store(true);
    reloader.join();
    engine.releaseFinished();

    EXPECT_EQ(0, failures.load()) << engine.log.joined();
    EXPECT_GT(reloads.load(), 1);
    EXPECT_EQ(10000, first.maxNodesPerPath) << "a record once taken never changes";
    EXPECT_FALSE(first.enableVemorV3Link);
    // The reloader may stop after either kind of round, so both values pass, but the node limit
    // and the link setting must come from the same round.
    const int32_t lastNodes = engine.engine->getSettings().maxNodesPerPath;
    EXPECT_TRUE(lastNodes == 10000 || lastNodes == 20000);
    EXPECT_EQ(lastNodes == 20000, engine.engine->getSettings().enableVemorV3Link) << "one whole record";
    EXPECT_EQ(0u, engine.engine->getSubPathCount());
}

}  // namespace

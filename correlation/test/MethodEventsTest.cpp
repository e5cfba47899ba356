#include <gtest/gtest.h>

#include <string>

#include "CorrelationFixture.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/detail/PathStatistics.h"

namespace {

using correlation::Correlation;
using correlation::HTessline;
using correlation::Node;
using correlation::PathStatistics;
using correlation::SubPath;
using correlationtest::Engine;
using correlationtest::EngineOptions;

const int64_t START = 1000000000;  // the fixture clock at path start

Correlation::MethodNodeParameter methodEvent(correlation::SerialNo serialNo, correlation::Ticks time = -1,
                                             int64_t allocatedBytes = -1, correlation::NanoSeconds cpuTime = -1) {
    // Category 3 in the high half, the asynchronous flag in the low half.
    return Correlation::MethodNodeParameter{serialNo, 0x77, (3u << 16) | 2u, time, cpuTime, allocatedBytes};
}

// The running sub-path of a handle, looked at between the engine's calls.
SubPath* methodPathOf(Engine& engine, HTessline handle) {
    correlation::SubPathAccess access(true);
    return engine.engine->accessSubPath(handle, access, "test", false);
}

uint32_t methodInvalidAccesses(Engine& engine) {
    return engine.state.getStatistics()->words[PathStatistics::WARNING_PATH_HANDLE_NOT_VALID];
}

TEST(MethodEvents, nestedEnterAndExitPairsBuildTheNodeTree) {
    Engine engine;
    Correlation& e = *engine.engine;
    const HTessline handle = engine.start();
    ASSERT_TRUE(e.methodEnter(handle, methodEvent(1, START + 10, 100), false));
    ASSERT_TRUE(e.methodEnter(handle, methodEvent(2, START + 3000, 150), false));
    SubPath* path = methodPathOf(engine, handle);
    Node* inner = path->getCurrentNode();
    Node* outer = inner->getParent();
    ASSERT_NE(nullptr, outer);
    EXPECT_EQ(1, inner->getDepth());
    EXPECT_EQ(0x77, inner->getMethodId());
    EXPECT_EQ(3, inner->getMethodCategory());
    EXPECT_EQ(2, inner->getMethodFlags());
    EXPECT_EQ(3000, inner->getEntryTime());
    EXPECT_EQ(3, path->getCurrentNodeStartMicros());

    EXPECT_TRUE(e.methodExit(handle, methodEvent(2, START + 7000, 400)));
    EXPECT_EQ(outer, path->getCurrentNode());
    EXPECT_EQ(4000, inner->getDuration());
    EXPECT_TRUE(inner->isExited());
    EXPECT_EQ(250, inner->getAllocatedBytes());
    EXPECT_NE(0, inner->getStateMarks() & Node::STATE_CONTENT_CHANGED);
    EXPECT_TRUE(e.methodException(handle, methodEvent(1, START + 10000, 500)));
    EXPECT_EQ(nullptr, path->getCurrentNode());
    EXPECT_EQ(9990, outer->getDuration());
    EXPECT_EQ(4000, outer->getChildrenTime());
    EXPECT_NE(0, outer->getCallMarks() & Node::CALL_EXCEPTION);
    EXPECT_EQ(2u, path->getNodeCount());
    EXPECT_TRUE(e.endPath(handle, -1, false));
    EXPECT_EQ(0u, path->getAgentError()) << "every node was closed";
    EXPECT_FALSE(engine.log.contains("SerialNo")) << engine.log.joined();
    engine.releaseFinished();
}

TEST(MethodEvents, callsThatDoNotMatchTheCurrentNodeChangeNothing) {
    struct Case {
        const char* name;
        bool (*call)(Correlation&, HTessline);
        const char* warning;  // null: refused silently
    };
    const Case cases[] = {
        {"exit with another serial number", [](Correlation& e, HTessline h) { return e.methodExit(h, methodEvent(9)); },
         "was called with SerialNo(9) which should be SerialNo(2), Current NODE: Method depth(1) serialNo(2)"},
        {"exception with another serial number",
         [](Correlation& e, HTessline h) { return e.methodException(h, methodEvent(1)); },
         "which should be SerialNo(2),(exitByException) Current"},
        {"suspend with another serial number",
         [](Correlation& e, HTessline h) { return e.methodSuspend(h, methodEvent(1)); }, nullptr},
        {"resume without suspension", [](Correlation& e, HTessline h) { return e.methodResume(h, methodEvent(2)); },
         nullptr},
    };
    for (const Case& c : cases) {
        Engine engine;
        const HTessline handle = engine.start();
        ASSERT_TRUE(engine.engine->methodEnter(handle, methodEvent(1), false));
        ASSERT_TRUE(engine.engine->methodEnter(handle, methodEvent(2), false));
        engine.log.clear();
        EXPECT_FALSE(c.call(*engine.engine, handle)) << c.name;
        Node* current = methodPathOf(engine, handle)->getCurrentNode();
        EXPECT_EQ(2u, current->getSerialNo()) << c.name;
        EXPECT_FALSE(current->isExited()) << c.name;
        if (c.warning != nullptr) {
            EXPECT_EQ(1u, engine.log.count(c.warning)) << c.name << "\n" << engine.log.joined();
        } else {
            EXPECT_TRUE(engine.log.empty()) << c.name << "\n" << engine.log.joined();
        }
        EXPECT_TRUE(engine.engine->methodExit(handle, methodEvent(2))) << c.name << ": the right exit still closes it";
    }

    Engine engine;
    const HTessline handle = engine.start();
    EXPECT_FALSE(engine.engine->methodExit(handle, methodEvent(1)));
    EXPECT_TRUE(engine.log.contains("no methodEnter was called")) << engine.log.joined();
}

TEST(MethodEvents, handlesThatFindNoPathAreCountedAndReported) {
    Engine engine;
    Correlation& e = *engine.engine;
    const HTessline ended = engine.start();
    ASSERT_TRUE(e.endPath(ended, -1, false));
    const struct {
        const char* operation;
        const char* suffix;
        bool result;
    } calls[] = {
        {"methodEnter", "", e.methodEnter(ended, methodEvent(1), false)},
        {"methodExit", " (exitByException)", e.methodException(ended, methodEvent(1))},
        {"methodSuspend", "", e.methodSuspend(ended, methodEvent(1))},
        {"methodResume", "", e.methodResume(ended, methodEvent(1))},
    };
    for (const auto& call : calls) {
        EXPECT_FALSE(call.result);
        char expected[128];
        snprintf(expected, sizeof(expected), "%s: HTessline(0x%016lx) access not valid%s", call.operation,
                 static_cast<unsigned long>(ended), call.suffix);
        EXPECT_EQ(1u, engine.log.count(expected)) << expected << "\n" << engine.log.joined();
    }
    EXPECT_EQ(4u, methodInvalidAccesses(engine));

    // The handle 0 fails and an ignored handle succeeds, both without a word.
    engine.log.clear();
    const HTessline ignored = correlation::ignoredPathHandle(5);
    EXPECT_FALSE(e.methodEnter(0, methodEvent(1), false));
    EXPECT_FALSE(e.methodExit(0, methodEvent(1)));
    EXPECT_TRUE(e.methodEnter(ignored, methodEvent(1), true));
    EXPECT_TRUE(e.methodExit(ignored, methodEvent(1)));
    EXPECT_TRUE(e.methodSuspend(ignored, methodEvent(1)));
    EXPECT_TRUE(e.methodResume(ignored, methodEvent(1)));
    EXPECT_TRUE(engine.log.empty()) << engine.log.joined();
    EXPECT_EQ(4u, methodInvalidAccesses(engine));
    engine.releaseFinished();
}

TEST(MethodEvents, anEnterRefusedByTheNodeLimitIsSwallowedWithItsExit) {
    Engine engine;
    engine.flags.setIntFlag("correlation.maxNodesPerPath", 1, false);
    engine.engine->reloadConfiguration();
    Correlation& e = *engine.engine;
    const HTessline handle = engine.start();
    ASSERT_TRUE(e.methodEnter(handle, methodEvent(1), false));
    ASSERT_NE(0u, e.getAttachment(handle, 2, 22, correlation::NEXT_NODE_EVENT));
    const uint32_t attachments = engine.state.getPoolSizes()->attachments;
    EXPECT_TRUE(e.methodEnter(handle, methodEvent(2), false)) << "refused, but swallowed";
    EXPECT_TRUE(e.methodEnter(handle, methodEvent(3), false));
    SubPath* path = methodPathOf(engine, handle);
    EXPECT_EQ(1u, path->getNodeCount());
    EXPECT_EQ(2, path->getRefusedEnterCount());
    EXPECT_TRUE(path->isTruncated());
    EXPECT_TRUE(e.methodExit(handle, methodEvent(3)));
    EXPECT_TRUE(e.methodExit(handle, methodEvent(2)));
    EXPECT_EQ(0, path->getRefusedEnterCount());
    EXPECT_EQ(1u, path->getCurrentNode()->getSerialNo()) << "the swallowed exits closed nothing";
    EXPECT_TRUE(e.methodExit(handle, methodEvent(1)));
    EXPECT_EQ(nullptr, path->getCurrentNode());
    EXPECT_TRUE(e.endPath(handle, -1, false));
    engine.releaseFinished();
    EXPECT_EQ(attachments - 1, engine.state.getPoolSizes()->attachments)
        << "the next-node attachment of the refused enter went back to the pool";
}

TEST(MethodEvents, aNodeEnteredSuspendedRunsOnlyWhileResumed) {
    for (bool captureCpuTimes : {false, true}) {
        EngineOptions options;
        options.startup.captureCpuTimes = captureCpuTimes;
        Engine engine(options);
        Correlation& e = *engine.engine;
        const HTessline handle = engine.start();
        ASSERT_TRUE(e.methodEnter(handle, methodEvent(1, START + 10, 100), true));
        EXPECT_FALSE(e.methodSuspend(handle, methodEvent(1, START + 15))) << "suspended already";
        EXPECT_TRUE(e.methodResume(handle, methodEvent(1, START + 30, 1000))) << captureCpuTimes;
        EXPECT_FALSE(e.methodResume(handle, methodEvent(1, START + 31))) << "running already";
        EXPECT_TRUE(e.methodSuspend(handle, methodEvent(1, START + 40, 1060)));
        EXPECT_TRUE(e.methodResume(handle, methodEvent(1, START + 45, 5000)));
        Node* node = methodPathOf(engine, handle)->getCurrentNode();
        EXPECT_TRUE(e.methodExit(handle, methodEvent(1, START + 50, 5040)));
        EXPECT_EQ(40, node->getDuration());
        EXPECT_EQ(25, node->getIdleTime()) << "20 ns from the enter, 5 ns from the second suspension";
        EXPECT_EQ(100, node->getAllocatedBytes()) << "allocations while resumed only";
        EXPECT_TRUE(e.endPath(handle, -1, false));
        engine.releaseFinished();
    }
}

TEST(MethodEvents, eventTimesGivenOutOfOrderAreMadeStrictlyIncreasing) {
    EngineOptions options;
    options.startup.captureCpuTimes = false;
    Engine engine(options);
    Correlation& e = *engine.engine;
    const HTessline handle = engine.start();
    ASSERT_TRUE(e.methodEnter(handle, methodEvent(1, START + 100), false));
    ASSERT_TRUE(e.methodEnter(handle, methodEvent(2, START + 50), false));
    SubPath* path = methodPathOf(engine, handle);
    Node* inner = path->getCurrentNode();
    Node* outer = inner->getParent();
    EXPECT_EQ(100, outer->getEntryTime());
    EXPECT_EQ(101, inner->getEntryTime());
    EXPECT_EQ(-1, inner->getEntryCpuTime()) << "no CPU times captured";
    EXPECT_TRUE(e.methodExit(handle, methodEvent(2, START + 40)));
    EXPECT_TRUE(e.methodExit(handle, methodEvent(1, START - 500)));
    EXPECT_EQ(1, inner->getDuration());
    EXPECT_EQ(3, outer->getDuration());
    EXPECT_EQ(START + 103, path->getLastEventTicks());
    EXPECT_TRUE(e.endPath(handle, -1, false));
    engine.releaseFinished();
}

TEST(MethodEvents, cpuTimesAreTakenFromTheCallerOrMeasured) {
    Engine engine;  // captures CPU times
    Correlation& e = *engine.engine;
    const HTessline handle = engine.start();
    ASSERT_TRUE(e.methodEnter(handle, methodEvent(1, START + 10), false));
    Node* measured = methodPathOf(engine, handle)->getCurrentNode();
    EXPECT_GT(measured->getEntryCpuTime(), 0) << "the thread's CPU time";
    ASSERT_TRUE(e.methodEnter(handle, methodEvent(2, START + 20, -1, 500), false));
    Node* given = methodPathOf(engine, handle)->getCurrentNode();
    EXPECT_TRUE(e.methodExit(handle, methodEvent(2, START + 2000, -1, 800)));
    EXPECT_EQ(300, given->getCpuDuration());
    EXPECT_TRUE(e.methodExit(handle, methodEvent(1, START + 3000)));
    EXPECT_GE(measured->getCpuDuration(), 0);
    EXPECT_TRUE(e.endPath(handle, -1, false));
    engine.releaseFinished();
}

}  // namespace

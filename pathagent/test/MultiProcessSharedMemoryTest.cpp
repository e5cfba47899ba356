/*
 * Checks the blocks that agent processes share: tag ids, the runtime configuration, the lock and
 * the sampling counters. The cases that need real forks run in a helper program, and the test
 * compares the lines it prints. The rules for publishing a configuration and for rolling a
 * sampling period are checked in this process on plain local blocks, the latter with a clock the
 * test sets by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/configuration/RuntimeConfiguration.h"
#include "agent/multiprocess/RuntimeConfigurationBlock.h"
#include "correlation/sampling/SamplingRefresher.h"
#include "correlation/sampling/SharedSamplingBlock.h"
#include "testsupport/ChildProcess.h"

namespace {

using agent::multiprocess::RuntimeConfigurationBlock;

TEST(MultiProcessSharedMemoryTest, forkedProcessesShareTagIdsRuntimeConfigurationAndTheLock) {
    const testsupport::ChildResult result =
        testsupport::runChild({testsupport::helperPath("SharedBlocksForkHelper")}, {});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // 80000 distinct ids from 0 to 79999 leave room for neither a gap nor a duplicate.
    EXPECT_NE(result.output.find("tagIds distinct=80000 first=0 last=79999\n"), std::string::npos) << result.output;
    // 2147483647 is the largest signed 32-bit value; the ids then go on with zero and one instead
    // of turning negative.
    EXPECT_NE(result.output.find("wrap last=2147483647 childSawZeroThenOne=1\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("runtime published=1 newFor6=1 newFor7=0 read=1 revision=7 "
                                 "json={\"booleanMap\":{\"x\":true}}\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("deadHolder held=1 takenOver=1 free=1\n"), std::string::npos) << result.output;
}

TEST(MultiProcessSharedMemoryTest, publicationsAreBoundedAndNeverReplaceANewerRevision) {
    RuntimeConfigurationBlock block;
    // Nothing has been published, so not even a reader at revision -1 is told of news.
    EXPECT_FALSE(block.hasNewRevision(-1));
    EXPECT_FALSE(block.hasNewRevision(3));
    const std::string longest(RuntimeConfigurationBlock::MAXIMUM_TEXT_BYTES, 'a');
    const std::string tooLong(RuntimeConfigurationBlock::MAXIMUM_TEXT_BYTES + 1, 'b');
    struct Case {
        const char* name;
        std::int64_t revision;
        const char* text;
        std::size_t length;
        bool accepted;
        std::int64_t storedRevision;
        std::size_t storedLength;
    };
    const Case cases[] = {
        {"longest text", 5, longest.c_str(), longest.size(), true, 5, longest.size()},
        {"one byte more", 6, tooLong.c_str(), tooLong.size(), false, 5, longest.size()},
        {"empty text", 6, "", 0, false, 5, longest.size()},
        {"null text", 6, nullptr, 4, false, 5, longest.size()},
        {"stops at a NUL", 7, "ab\0cd", 5, true, 7, 2},
        {"older revision kept out", 6, "old", 3, true, 7, 2},
        {"same revision rewritten", 7, "abc", 3, true, 7, 3},
    };
    // The cases share one block and build on each other, so their order matters: a refused text
    // must leave the previous revision and length readable.
    for (const Case& entry : cases) {
        EXPECT_EQ(block.publish(entry.revision, entry.text, entry.length), entry.accepted) << entry.name;
        agent::configuration::RuntimeConfiguration read;
        ASSERT_TRUE(block.read(read)) << entry.name;
        EXPECT_EQ(read.revision, entry.storedRevision) << entry.name;
        EXPECT_EQ(read.json.size(), entry.storedLength) << entry.name;
    }
    EXPECT_TRUE(block.hasNewRevision(6));
    EXPECT_FALSE(block.hasNewRevision(7));
}

// The refresher takes a plain function pointer, which cannot capture, so the time lives in a
// global.
std::uint64_t fakeNow = 0;
std::uint64_t fakeClock() { return fakeNow; }

TEST(MultiProcessSharedMemoryTest, theSharedSamplingPeriodRollsOneMicrosecondAfterSixtySeconds) {
    correlation::SharedSamplingBlock block(1000);
    correlation::SamplingRefresher refresher(&fakeClock);
    refresher.setSharedBlock(&block, true, false);
    block.countPath();
    block.countPath();
    // Exactly one interval after the start of 1000 the period is not yet over, so both paths still
    // count as current.
    fakeNow = 1000 + correlation::SamplingRefresher::REFRESH_INTERVAL_MICROS;
    refresher.refreshIfDue();
    EXPECT_EQ(block.getCurrentPeriodPaths(), 2u);
    EXPECT_EQ(block.getLastPeriodPaths(), 0u);
    fakeNow += 1;
    refresher.refreshIfDue();
    EXPECT_EQ(block.getCurrentPeriodPaths(), 0u);
    EXPECT_EQ(block.getLastPeriodPaths(), 2u);
    // The new period starts at the time of the refresh, not at the old start plus one interval.
    EXPECT_EQ(block.getPeriodStart(), fakeNow);
}

}  // namespace

// The refresh clock and the shared sampling block on a fake wall clock; the
// cluster's counting across forked processes runs in a helper program.
#include <gtest/gtest.h>

#include <string>

#include "FakeWallClock.h"
#include "correlation/sampling/SamplingRefresher.h"
#include "testsupport/ChildProcess.h"

namespace {

using correlation::SamplingRefresher;
using correlation::SharedSamplingBlock;
using correlationtest::advanceWallClock;
using correlationtest::fakeWallClock;

// The comparison is strict and in microseconds: 60000000 is not yet due, 60000001 is. A check that
// reports a due refresh also moves the last refresh to the current time, so asking has a side
// effect and a second question gets a different answer.
TEST(SamplingRefresher, aRefreshIsDueMoreThanSixtySecondsAfterTheLast) {
    SamplingRefresher refresher(&fakeWallClock);
    EXPECT_FALSE(refresher.isRefreshDue()) << "the first check starts the clock";
    EXPECT_EQ(fakeWallClock(), refresher.getLastRefresh());
    advanceWallClock(60000000);
    EXPECT_FALSE(refresher.isRefreshDue()) << "exactly 60 s";
    advanceWallClock(1);
    EXPECT_TRUE(refresher.isRefreshDue());
    EXPECT_EQ(fakeWallClock(), refresher.getLastRefresh());
    advanceWallClock(30000000);
    EXPECT_FALSE(refresher.isRefreshDue()) << "the clock restarted at the refresh";
}

// A worker and a companion share one block but have different rights. For the worker neither
// resetCounter nor refreshIfDue touches the block, so its 5 paths stay in the current period until
// the companion closes it.
TEST(SamplingRefresher, aWorkerStartsFromTheSharedPeriodAndNeverRollsIt) {
    SharedSamplingBlock block(fakeWallClock() - 61000000);
    for (int path = 0; path < 5; ++path) block.countPath();
    SamplingRefresher worker(&fakeWallClock);
    worker.setSharedBlock(&block, false, true);
    EXPECT_TRUE(worker.isRefreshDue()) << "the shared period began 61 s ago";
    worker.resetCounter();
    worker.refreshIfDue();
    EXPECT_EQ(0u, block.getLastPeriodPaths());
    EXPECT_EQ(5u, block.getCurrentPeriodPaths());

    SamplingRefresher companion(&fakeWallClock);
    companion.setSharedBlock(&block, true, false);
    // Rolling moves the 5 current paths to the last period, sets the current count to 0 and starts
    // the new period at the present time.
    companion.refreshIfDue();
    EXPECT_EQ(5u, block.getLastPeriodPaths()) << "the first check of the companion is due as well";
    EXPECT_EQ(0u, block.getCurrentPeriodPaths());
    EXPECT_EQ(fakeWallClock(), block.getPeriodStart());
    block.countPath();
    advanceWallClock(1000000);
    companion.refreshIfDue();
    EXPECT_EQ(1u, block.getCurrentPeriodPaths()) << "not due: nothing rolls";
    // One second into the period nothing is due, yet the companion's resetCounter rolls at once
    // and moves the single path over.
    companion.resetCounter();
    EXPECT_EQ(1u, block.getLastPeriodPaths());
    EXPECT_EQ(0u, block.getCurrentPeriodPaths());
}

TEST(SamplingRefresher, forkedWorkersLoseNoCountWhileTheCompanionRolls) {
    // Four times 250000 paths must give exactly 1000000, so even one lost update shows in the
    // printed count.
    const testsupport::ChildResult result =
        testsupport::runChild({testsupport::helperPath("SharedSamplingCounterHelper"), "4", "250000"}, {});
    EXPECT_EQ(0, result.exitCode) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("counted 1000000 of 1000000")) << result.output;
}

}  // namespace

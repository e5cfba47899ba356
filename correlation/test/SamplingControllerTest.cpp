// The sampling controller on a fake wall clock over a real engine: key
// statistics and their overflow group, the warm-up exponents (alone and in a
// cluster), the settings it takes, restart, and counting from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CorrelationFixture.h"
#include "FakeWallClock.h"
#include "correlation/detail/CorrelationDebugLogFlags.h"
#include "correlation/sampling/SamplingController.h"

namespace {

using correlation::CorrelationRuntimeConfig;
using correlation::SamplingController;
using correlation::SharedSamplingBlock;
using correlationtest::Engine;
using correlationtest::fakeWallClock;

// The controller keeps separate statistics for at most 2000 distinct keys. A key first seen after
// that is counted in one shared overflow group, so the loop bound, the late keys and the totals
// below all depend on that limit.
TEST(SamplingController, theKeyAfterTheLastTrackedOneGoesToTheOverflowGroup) {
    Engine engine;
    SamplingController controller(&fakeWallClock);
    for (uint64_t key = 1; key <= 2000; ++key) {
        ASSERT_EQ(controller.getRest(), controller.getEntry(*engine.engine, key, 0, nullptr)) << key;
    }
    EXPECT_EQ(2000u, controller.getTrackedKeys());
    EXPECT_EQ(0u, controller.getOverflowPaths());

    controller.getEntry(*engine.engine, 2001, 0, "late");
    // Key 2001 creates the overflow group, which lifts the count from 2000 to 2001. Key 2002 then
    // joins the same group and the count stays where it is.
    EXPECT_EQ(2001u, controller.getTrackedKeys()) << "the overflow group counts as one key";
    EXPECT_EQ(1u, controller.getOverflowPaths());
    EXPECT_EQ(0u, controller.getKeyPaths(2001));
    controller.getEntry(*engine.engine, 2002, 4, nullptr);
    // Key 7 has one path from the loop. This call brings a different type, yet the key's count
    // still goes to 2, so a key's total spans its types.
    controller.getEntry(*engine.engine, 7, 4, nullptr);
    EXPECT_EQ(2001u, controller.getTrackedKeys());
    EXPECT_EQ(2u, controller.getOverflowPaths());
    EXPECT_EQ(2u, controller.getKeyPaths(7)) << "a tracked key keeps counting";
    // The loop gives 2000, and keys 2001, 2002 and 7 add one each.
    EXPECT_EQ(2003u, controller.getAllPaths());

    // For these types the call returns an empty pointer, so a caller has to test the entry before
    // using it.
    for (int32_t type : {11, -1, 1000}) EXPECT_FALSE(controller.getEntry(*engine.engine, 5, type, nullptr)) << type;
    EXPECT_EQ(2003u, controller.getAllPaths()) << "no entry, nothing counted";
}

// A check at n counted paths puts the next one at 3 * (n + 1): 363 leads to 3 * 364 = 1092, and
// 1092 to 3 * 1093 = 3279. The exponent holds still between checks, which is why 5000 paths still
// give 2; the following check would fall at 9840. The fake clock does not move here, so the paths
// all belong to one period.
TEST(SamplingController, warmUpRaisesTheCatchAllExponentWithThePathRate) {
    Engine engine;
    SamplingController controller(&fakeWallClock);
    struct Step {
        uint64_t paths;  // counted before the call
        uint32_t exponent;
        const char* name;
    };
    // Checks fall at 0, 3, 12, 39, 120, 363, 1092 and 3279 counted paths.
    const Step steps[] = {{0, 0, "Rest"},      {363, 0, "Rest"},    {1091, 0, "Rest"},  {1092, 1, "Warmup"},
                          {3278, 1, "Warmup"}, {3279, 2, "Warmup"}, {5000, 2, "Warmup"}};
    // The steps share one controller and must stay in ascending order, because the inner loop can
    // only add paths. The call being tested sees step.paths and then counts itself: after the 1091
    // step the count is 1092, so the next step starts without any extra path.
    for (const Step& step : steps) {
        while (controller.getPeriodPaths() < step.paths) controller.getEntry(*engine.engine, 1, 0, nullptr);
        const SamplingController::EntrySharedPtr entry = controller.getEntry(*engine.engine, 1, 0, nullptr);
        EXPECT_EQ(step.exponent, entry->getSampler().getExponent()) << step.paths;
        EXPECT_EQ(step.name, entry->getName()) << step.paths;
        // The calls pass key 1 and type 0, but during the warm-up they get the catch-all entry,
        // which carries key 0 and type -1.
        EXPECT_EQ(0u, entry->getKey());
        EXPECT_EQ(-1, entry->getType());
    }
    EXPECT_TRUE(controller.isWarmup());
}

// The first check reads the block's total instead of the controller's own count, so a worker that
// has seen no path yet starts with the exponent that suits the load of the whole cluster.
TEST(SamplingController, aWorkersWarmUpFollowsTheClusterAndCountsIntoIt) {
    Engine engine;
    SharedSamplingBlock block(fakeWallClock());
    for (int path = 0; path < 5000; ++path) block.countPath();  // the other workers
    SamplingController controller(&fakeWallClock);
    controller.setSharedBlock(&block, false, true);
    const SamplingController::EntrySharedPtr entry = controller.getEntry(*engine.engine, 9, 0, nullptr);
    EXPECT_EQ(3u, entry->getSampler().getExponent()) << "5000 -> 2500 -> 1250 -> 625";
    // The exponent was chosen from 5000 before this path was added. The path then counts in both
    // places: the block reaches 5001, while the controller's own total is 1 and leaves out the
    // other workers.
    EXPECT_EQ(5001u, block.getCurrentPeriodPaths());
    EXPECT_EQ(1u, controller.getAllPaths());
    controller.countPath();
    EXPECT_EQ(5002u, block.getCurrentPeriodPaths());

    SamplingController companionView(&fakeWallClock);
    // With the two flags swapped the controller is attached to the same block, but its countPath
    // leaves the block's total alone.
    companionView.setSharedBlock(&block, true, false);
    companionView.countPath();
    EXPECT_EQ(5002u, block.getCurrentPeriodPaths()) << "only a counting process adds to the block";
}

// One controller runs through the cases in order, so a refused setting shows up as the value left
// by an earlier case. Reordering the rows changes what they must expect.
TEST(SamplingController, configureTakesEachSettingOnlyWithinItsRange) {
    Engine engine;
    correlation::CorrelationDebugLogFlags logFlags(engine.flags);
    SamplingController controller(&fakeWallClock);
    struct Case {
        int32_t threshold, topX, bucketPercent, normalizationLevel;
        uint64_t expectedThreshold;
        uint32_t expectedTopX, expectedBucketPercent;
        int32_t expectedNormalizationLevel;
    };
    // In the first row 0, 0 and -1 are refused and the initial 20, 5 and 2147483647 remain. A top
    // X of 150 is cut to 100, and -3 also ends at 100, whereas 0 is ignored. A threshold of -1
    // becomes 4294967295, the largest unsigned 32-bit value. The level 1 in the fourth row is left
    // over from the third, since -5 is refused.
    const Case cases[] = {
        {500, 0, 0, -1, 500, 20, 5, 2147483647}, {500, 150, 101, 0, 500, 100, 5, 0},
        {-1, 7, 50, 1, 4294967295u, 7, 50, 1},   {0, -3, 100, -5, 0, 100, 100, 1},
        {1000, 100, 1, 2, 1000, 100, 1, 2},
    };
    for (const Case& c : cases) {
        CorrelationRuntimeConfig::Settings settings(CorrelationRuntimeConfig::ExternDefaults{true, false, 250});
        settings.adaptiveSamplingRootPathThreshold = c.threshold;
        settings.adaptiveSamplingTopXLimit = c.topX;
        settings.adaptiveSamplingBucketSizePercent = c.bucketPercent;
        settings.adaptiveSamplingNormalizationLevel = c.normalizationLevel;
        controller.configure(settings, logFlags);
        EXPECT_EQ(c.expectedThreshold, controller.getRootPathThreshold()) << c.threshold;
        EXPECT_EQ(c.expectedTopX, controller.getTopX()) << c.topX;
        EXPECT_EQ(c.expectedBucketPercent, controller.getBucketPercent()) << c.bucketPercent;
        EXPECT_EQ(c.expectedNormalizationLevel, controller.getNormalizationLevel()) << c.normalizationLevel;
    }
    EXPECT_FALSE(controller.isAdaptiveLogging());
    engine.flags.setBoolFlag("debugLogAdaptiveSamplingNative", true, false, 0);
    controller.configure(engine.engine->getSettings(), logFlags);
    EXPECT_TRUE(controller.isAdaptiveLogging());
}

// The test first moves each value away from its initial state, because a restart that did nothing
// would otherwise pass unnoticed.
TEST(SamplingController, restartReturnsToTheStateOfConstruction) {
    Engine engine;
    correlation::CorrelationDebugLogFlags logFlags(engine.flags);
    engine.flags.setBoolFlag("debugLogAdaptiveSamplingNative", true, false, 0);
    engine.flags.setIntFlag("adaptiveSamplingTopXLimit", 50, false);
    engine.engine->reloadConfiguration();
    SamplingController controller(&fakeWallClock);
    controller.configure(engine.engine->getSettings(), logFlags);
    // Ten keys get 200 paths each. The total of 2000 passes the check at 1092 but not the one at
    // 3279, which gives the exponent 1 asserted below.
    for (int path = 0; path < 2000; ++path)
        controller.getEntry(*engine.engine, static_cast<uint64_t>(path % 10), 1, nullptr);
    controller.countReducedPath();
    controller.setWarmup(engine.engine->getLog(), false);
    EXPECT_TRUE(engine.log.contains("SamplingController: warmup phase disabled")) << engine.log.joined();
    // The shared pointer keeps this entry alive across the restart. The restart installs a new
    // catch-all entry and does not reset the old one, so a running path sees no change.
    const SamplingController::EntrySharedPtr held = controller.getRest();
    ASSERT_EQ(1u, held->getSampler().getExponent());

    // Without this step the refresh time after the restart would equal the one from construction,
    // and the comparison below would prove nothing.
    correlationtest::advanceWallClock(5000000);
    controller.restart(engine.engine->getLog());
    EXPECT_TRUE(engine.log.contains("SamplingController: warmup phase enabled"));
    EXPECT_TRUE(controller.isWarmup());
    EXPECT_EQ(0u, controller.getAllPaths());
    EXPECT_EQ(0u, controller.getPeriodPaths());
    EXPECT_EQ(0u, controller.getReducedPaths());
    EXPECT_EQ(0u, controller.getTrackedKeys());
    EXPECT_EQ(0u, controller.getKeyPaths(3));
    // The configured 50 is gone and the initial 20 is back, so configure has to run again after a
    // restart for the settings to apply.
    EXPECT_EQ(20u, controller.getTopX());
    EXPECT_EQ(fakeWallClock(), controller.getLastRefresh());
    EXPECT_EQ(0u, controller.getRest()->getSampler().getExponent());
    EXPECT_EQ("Rest", controller.getRest()->getName());
    EXPECT_EQ(1u, held->getSampler().getExponent()) << "a path keeps the entry it holds";
    controller.getEntry(*engine.engine, 3, 1, nullptr);
    EXPECT_EQ(1u, controller.getKeyPaths(3)) << "statistics refill after the restart";
}

TEST(SamplingController, theEngineRestartsItAndCountsPathsWithTheirOwnTagId) {
    Engine engine;
    correlation::SamplingController& controller = engine.engine->getSamplingController();
    controller.getEntry(*engine.engine, 1, 0, nullptr);
    ASSERT_EQ(1u, controller.getAllPaths());
    // The exponent -1 selects adaptive mode. The reload reads the flag, and trafficManagement then
    // makes the switch that restarts the controller.
    engine.flags.setIntFlag("subPathSamplingExponent", -1, false);
    engine.engine->reloadConfiguration();
    engine.engine->trafficManagement(false);
    EXPECT_EQ(0u, controller.getAllPaths()) << "switching adaptive traffic management on restarts it";

    correlation::ExternalPathData own;
    own.tagId = 12;
    ASSERT_NE(0u, engine.engine->startPathInternal(1, -1, 0, own, nullptr));
    ASSERT_NE(0u, engine.start());
    EXPECT_EQ(1u, controller.getAllPaths()) << "only the path with its own tag id";
}

TEST(SamplingController, eightThreadsCountEveryPath) {
    Engine engine;
    SamplingController controller(&fakeWallClock);
    engine.flags.setBoolFlag("debugLogAdaptiveSamplingNative", true, false, 0);
    const int threads = 8;
    const int pathsPerThread = 20000;
    std::atomic<int> sampled{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            int mine = 0;
            for (int path = 0; path < pathsPerThread; ++path) {
                // The keys run from 1 to 64, far below the tracking limit. No path lands in the
                // overflow group, so the sum over the keys must match the total.
                const uint64_t key = static_cast<uint64_t>((path + t) % 64) + 1;
                SamplingController::EntrySharedPtr entry = controller.getEntry(*engine.engine, key, t % 11, "key");
                if (entry && entry->getSampler().shouldSample()) ++mine;
                // The threads move the clock by 160000 microseconds in all, or 0.16 s. That is
                // well short of the 60 s after which a refresh is due, so the period is not closed
                // during the count.
                correlationtest::advanceWallClock(1);
            }
            // Each thread adds its local sum once, and the joins below make all eight sums visible
            // before the total is read.
            sampled.fetch_add(mine);
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(static_cast<uint64_t>(threads * pathsPerThread), controller.getAllPaths());
    uint64_t keyed = 0;
    for (uint64_t key = 1; key <= 64; ++key) keyed += controller.getKeyPaths(key);
    EXPECT_EQ(static_cast<uint64_t>(threads * pathsPerThread), keyed);
    // How many paths are sampled depends on how the threads interleave with the rising exponent,
    // so only a nonzero number can be required.
    EXPECT_GT(sampled.load(), 0);
}

}  // namespace

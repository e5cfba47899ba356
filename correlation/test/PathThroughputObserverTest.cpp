// Burst detection of the throughput observer on a hand-driven clock: spans
// of evenly spaced paths, then one check per span.
#include <gtest/gtest.h>

#include <string>

#include "CorrelationFixture.h"
#include "correlation/sampling/PathThroughputObserver.h"

namespace {

using correlation::PathThroughputObserver;

const uint64_t SECOND = 1000000;
const uint64_t THROUGHPUT_START = 1700000000000000ULL;

// An observer with the span setting, fed span after span.
struct Observed {
    explicit Observed(int32_t spanSeconds)
        : observer(THROUGHPUT_START), span(spanSeconds * SECOND), now(THROUGHPUT_START) {
        engine.flags.setIntFlag("adaptiveSamplingObservingTimespanSec", spanSeconds, false);
        engine.engine->reloadConfiguration();
    }

    // paths evenly spread over one span, then the check at its end.
    bool feedSpan(uint64_t paths, uint64_t threshold = 1000000000) {
        for (uint64_t i = 0; i < paths; ++i) observer.record(now + i * span / paths);
        allPaths += paths;
        now += span;
        return observer.refresh(*engine.engine, allPaths, threshold, now);
    }

    correlationtest::Engine engine;
    PathThroughputObserver observer;
    uint64_t span;
    uint64_t now;
    uint64_t allPaths = 0;
};

TEST(PathThroughputObserver, onlyASpanFromOneToSixtySecondsIsChecked) {
    for (int32_t seconds : {0, -1, 61}) {
        Observed observed(seconds);
        observed.span = 10 * SECOND;
        for (uint64_t paths : {100, 100, 700, 5000}) EXPECT_FALSE(observed.feedSpan(paths)) << seconds;
    }
}

TEST(PathThroughputObserver, aSixfoldSpanIsABurstWhateverTheThreshold) {
    Observed observed(10);
    EXPECT_FALSE(observed.feedSpan(100)) << "the first check only stores its values";
    EXPECT_FALSE(observed.feedSpan(100));
    // A check within the span changes nothing: the next one still falls a span after the last.
    EXPECT_FALSE(observed.observer.refresh(*observed.engine.engine, observed.allPaths + 700, 1000000000,
                                           observed.now + observed.span / 2));
    EXPECT_TRUE(observed.feedSpan(700)) << "+600 %";
}

TEST(PathThroughputObserver, aRisingAverageIsABurstOnlyAboveTheThresholdPerSpan) {
    struct Case {
        uint64_t paths;
        bool burst;
    };
    // Threshold 1000 per minute and 10 s spans: 166 paths per span. After
    // steady spans of 100 paths the moving average rises by more than 25 %
    // in either case; only 200 paths reach the threshold.
    for (const Case& c : {Case{200, true}, Case{150, false}}) {
        Observed observed(10);
        for (int i = 0; i < 8; ++i) ASSERT_FALSE(observed.feedSpan(100, 1000)) << i;
        const double steady = observed.observer.getAverage();
        EXPECT_EQ(c.burst, observed.feedSpan(c.paths, 1000)) << c.paths;
        EXPECT_GT(observed.observer.getAverage(), steady * 1.25) << c.paths;
    }
}

TEST(PathThroughputObserver, aRestartedPathCountIsNoBurst) {
    Observed observed(10);
    for (int i = 0; i < 4; ++i) ASSERT_FALSE(observed.feedSpan(100));
    // The controller restarts: its count starts again at 0, below the last one.
    observed.allPaths = 0;
    EXPECT_FALSE(observed.feedSpan(50));
    EXPECT_FALSE(observed.feedSpan(100)) << "compared with the last full span";
    EXPECT_TRUE(observed.feedSpan(700)) << "bursts are still seen";
}

TEST(PathThroughputObserver, aBurstIsLoggedUnderTheAdaptiveSamplingSwitch) {
    Observed observed(10);
    observed.engine.flags.setBoolFlag("debugLogAdaptiveSamplingNative", true, false, 0);
    observed.feedSpan(100);
    observed.feedSpan(100);
    ASSERT_TRUE(observed.feedSpan(700));
    EXPECT_TRUE(
        observed.engine.log.contains("PathThroughputObserver Trigger Refresh (Period=10): Paths/sec: "
                                     "Absolute=70 => 600 %"))
        << observed.engine.log.joined();
}

}  // namespace

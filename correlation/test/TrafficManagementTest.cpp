// Adaptive traffic management on a fake wall clock: how a closed period's key
// statistics become entries with exponents within the root-path budget, the
// burst scaling of the threshold, and the lines that describe the result.
#include <gtest/gtest.h>

#include <string>

#include "CorrelationFixture.h"
#include "FakeWallClock.h"
#include "correlation/AttachmentValue.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/detail/AnalyzerType.h"
#include "correlation/sampling/SamplingController.h"
#include "correlation/sampling/UrlSamplingKeys.h"
#include "util/HashableString.h"

namespace {

using correlation::SamplingController;
using correlationtest::advanceWallClock;
using correlationtest::Engine;
using correlationtest::fakeWallClock;

void count(Engine& engine, SamplingController& controller, uint64_t key, int32_t type, uint64_t paths,
           const char* name = nullptr) {
    // Each getEntry call counts one root path for the key in the running period, so the entry it
    // returns can be dropped here.
    for (uint64_t i = 0; i < paths; ++i) controller.getEntry(*engine.engine, key, type, name);
}

uint32_t exponentOf(SamplingController& controller, uint64_t key) {
    const SamplingController::EntrySharedPtr entry = controller.getSelectedEntry(key);
    // An ASSERT cannot be used in a function that returns a value. The 99 stands for a missing
    // entry and makes the caller's comparison fail as well, without a null access.
    EXPECT_TRUE(entry) << key;
    return entry ? entry->getExponent() : 99;
}

TEST(TrafficManagementTest, BusyKeysGetExponentsWithinTheBudget) {
    struct Case {
        uint64_t threshold;
        uint32_t a, b, c;
        uint64_t expected;
    };
    // 4000 paths: A 2000, B and C 1000 each, one type, topX 20, no rest.
    const Case cases[] = {{1000, 2, 1, 1, 1500}, {4000, 0, 0, 0, 4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        Engine engine;
        SamplingController controller(&fakeWallClock);
        count(engine, controller, 0xA, 0, 2000);
        count(engine, controller, 0xB, 0, 1000);
        count(engine, controller, 0xC, 0, 1000);
        // The total is passed in by hand and has to equal the paths counted above: 2000 + 1000 +
        // 1000.
        controller.analyzeTraffic(nullptr, 4000, 0, c.threshold);
        EXPECT_EQ(c.a, exponentOf(controller, 0xA));
        EXPECT_EQ(c.b, exponentOf(controller, 0xB));
        EXPECT_EQ(c.c, exponentOf(controller, 0xC));
        EXPECT_EQ(0u, controller.getRest()->getExponent());
        EXPECT_EQ(c.expected, controller.getExpectedPaths());
        EXPECT_EQ(0u, controller.getBuckets());
        EXPECT_FALSE(controller.isWarmup()) << "the first analysis ends the warm-up";
        EXPECT_EQ(0u, controller.getTrackedKeys()) << "the statistics start empty";
        // New paths of a selected key get its entry; others the catch-all entry.
        EXPECT_EQ(controller.getSelectedEntry(0xA), controller.getEntry(*engine.engine, 0xA, 0, nullptr));
        EXPECT_EQ(controller.getRest(), controller.getEntry(*engine.engine, 0xD, 0, nullptr));
    }
}

TEST(TrafficManagementTest, TopXPerTypeAndUntypedKeysGoToTheRest) {
    Engine engine;
    SamplingController controller(&fakeWallClock);
    engine.flags.setIntFlag("adaptiveSamplingTopXLimit", 10, false);
    // The flag reaches the controller in two steps: the engine reloads its settings, then
    // configure hands them over. The assertion on getTopX checks that both took effect.
    engine.engine->reloadConfiguration();
    controller.configure(engine.engine->getSettings(), engine.engine->getDebugFlags());
    ASSERT_EQ(10u, controller.getTopX());
    for (uint64_t key = 1; key <= 11; ++key) count(engine, controller, key, 0, 100);  // type 0: 11 keys of 100
    count(engine, controller, 50, 4, 5);                                              // type 4: one small key
    // 1105 is 11 keys of 100 paths plus the 5 of key 50.
    controller.analyzeTraffic(nullptr, 1105, 0, 1000);
    EXPECT_TRUE(controller.getSelectedEntry(1));
    EXPECT_TRUE(controller.getSelectedEntry(10));
    EXPECT_FALSE(controller.getSelectedEntry(11)) << "the eleventh key of its type, ties by key";
    EXPECT_TRUE(controller.getSelectedEntry(50)) << "another type's smaller key keeps its place";
    // The paths of key 11, the one that did not get a place.
    EXPECT_EQ(100u, controller.getRest()->getPaths());
    EXPECT_EQ("Rest", controller.getRest()->getName());

    // The overflow group (type -1) always counts into the rest.
    SamplingController full(&fakeWallClock);
    // 2000 different keys fill the table of tracked keys, so the 50 paths of key 9999 find no room
    // and are counted in the overflow group.
    for (uint64_t key = 1; key <= 2000; ++key) full.getEntry(*engine.engine, key, 1, nullptr);
    count(engine, full, 9999, 1, 50);
    full.analyzeTraffic(nullptr, 2050, 0, 1000);
    EXPECT_FALSE(full.getSelectedEntry(0)) << "the overflow group is no entry";
    EXPECT_FALSE(full.getSelectedEntry(9999));
    // This controller was never configured and selects 20 keys per type. The other 1980 keys with
    // one path each and the 50 overflow paths make 2030.
    EXPECT_EQ(50u + (2000 - 20), full.getRest()->getPaths()) << "20 keys of type 1 selected";
}

TEST(TrafficManagementTest, AnEmptyPeriodLeavesOnlyTheCatchAllEntryAndNoSummary) {
    Engine engine;
    SamplingController controller(&fakeWallClock);
    engine.flags.setBoolFlag("debugLogAdaptiveSamplingNative", true, false, 0);
    controller.configure(engine.engine->getSettings(), engine.engine->getDebugFlags());
    count(engine, controller, 7, 0, 3000);
    // The time is passed in, so the fake clock itself stays put: 60000001 is one microsecond more
    // than a minute. The second analysis below lies the same span further on.
    controller.analyze(*engine.engine, fakeWallClock() + 60000001, false);
    EXPECT_TRUE(controller.getSelectedEntry(7));
    EXPECT_TRUE(engine.log.contains("Traffic Management  rootpaths: lastperiod(3000) throttled("))
        << engine.log.joined();
    EXPECT_TRUE(engine.log.contains("3000 : 100 % - exp(")) << engine.log.joined();
    // Kept from the busy period, to compare after the empty one.
    const uint64_t expected = controller.getExpectedPaths();

    // Without this the summary line of the first analysis would still be found and the last check
    // would fail.
    engine.log.clear();
    controller.analyze(*engine.engine, fakeWallClock() + 120000002, false);
    EXPECT_FALSE(controller.getSelectedEntry(7));
    EXPECT_EQ(0u, controller.getRest()->getExponent());
    EXPECT_EQ("Rest", controller.getRest()->getName());
    EXPECT_EQ(expected, controller.getExpectedPaths()) << "an empty period leaves the expected paths";
    EXPECT_FALSE(engine.log.contains("Traffic Management")) << engine.log.joined();
}

TEST(TrafficManagementTest, BurstScalesTheThresholdToTheObservedSpan) {
    struct Case {
        uint64_t elapsedMicros;
        uint64_t scaled;
    };
    // The threshold is scaled from a minute to the observed time, as with 1000 per minute: 30 s
    // give 1000 * 30 / 60 = 500. 5 s is less than the observing time span of 10 s set below, so 10
    // s count: 1000 * 10 / 60 = 166, rounded down.
    const Case cases[] = {{5000000, 166}, {30000000, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsedMicros);
        Engine engine;
        engine.flags.setIntFlag("adaptiveSamplingObservingTimespanSec", 10, false);
        engine.flags.setBoolFlag("debugLogAdaptiveSamplingNative", true, false, 0);
        engine.engine->reloadConfiguration();
        SamplingController controller(&fakeWallClock);
        controller.configure(engine.engine->getSettings(), engine.engine->getDebugFlags());
        count(engine, controller, 7, 0, 10);
        // The last argument marks a burst, which scales the threshold and puts BURST into the
        // summary line.
        controller.analyze(*engine.engine, fakeWallClock() + c.elapsedMicros, true);
        EXPECT_EQ(c.scaled, controller.getAdaptedThreshold());
        EXPECT_TRUE(engine.log.contains("Traffic Management  BURST rootpaths: lastperiod(10)")) << engine.log.joined();
        EXPECT_TRUE(engine.log.contains("settings(threshold=" + std::to_string(c.scaled) + ",")) << engine.log.joined();
    }
}

// The engine's send cycle refreshes the controller once a minute has passed.
TEST(TrafficManagementTest, RefreshAnalysesWhenTheMinuteIsOver) {
    Engine engine;
    SamplingController controller(&fakeWallClock);
    // Starts the period at the present fake time. The clock is shared by the tests and may already
    // have been moved, so the due time must be relative to now.
    controller.restart(nullptr);
    count(engine, controller, 7, 0, 5);
    controller.refresh(*engine.engine, true);
    EXPECT_EQ(5u, controller.getKeyPaths(7)) << "not yet due";
    // One microsecond over the minute makes the next refresh due; the one before, at an unchanged
    // time, had to leave the statistics alone.
    advanceWallClock(60000001);
    controller.refresh(*engine.engine, true);
    EXPECT_EQ(0u, controller.getKeyPaths(7));
    EXPECT_TRUE(controller.getSelectedEntry(7));
    // The analysis has closed the period, so the five paths are no longer part of the running
    // count.
    EXPECT_EQ(0u, controller.getPeriodPaths());
}

// At the first node of a root path the entry of its key decides: an entry of
// exponent 1 samples one path in two, the others are traced no further.
TEST(TrafficManagementTest, RootPathsAreSampledByTheirEntryAtTheFirstNode) {
    Engine engine;
    correlation::Correlation& e = *engine.engine;
    engine.flags.setIntFlag("subPathSamplingExponent", -1, false);
    e.reloadConfiguration();
    e.trafficManagement(false);
    // The engine's own controller, not a separate one as in the tests above, because paths started
    // through the engine ask this one.
    SamplingController& controller = e.getSamplingController();
    const correlation::MethodId busy = 0x51;
    count(engine, controller, busy, correlation::AnalyzerType::MethodOnly, 4000);
    controller.analyzeTraffic(nullptr, 4000, 0, 1000);
    // The rest of the test builds on this exponent, so it stops here if the analysis gave another.
    ASSERT_EQ(1u, exponentOf(controller, busy));

    // Runs one path up to its first node and returns its exponent, or -1 if the path is ignored.
    const auto firstNode = [&](correlation::MethodId method, bool sensorSampled, bool webRequest) {
        correlation::ExternalPathData data;
        data.sensorSampled = sensorSampled;
        const correlation::HTessline handle = e.startPathInternal(1, -1, 0, data, nullptr);
        // The attachment has to be in place before methodEnter, since the sampling decision falls
        // at the first node and takes the URL from it.
        if (webRequest) {
            const correlation::HAttachment attachment = e.getAttachment(handle, 1, 22, correlation::NEXT_NODE_EVENT);
            EXPECT_NE(0u, attachment);
            EXPECT_TRUE(e.setAttachmentField(
                handle, attachment, 2, correlation::AttachmentValue::string(util::HashableString("/a.png", 1209))));
        }
        // Succeeds for an ignored path too, so the return value does not tell whether the path was
        // sampled; that is read from the path below.
        EXPECT_TRUE(
            e.methodEnter(handle, correlation::Correlation::MethodNodeParameter{1, method, 0, -1, -1, -1}, false));
        bool ignored = false;
        uint8_t exponent = 0;
        {
            // The access ends with this block, before endPath works on the same path. What is
            // needed later is therefore copied into the two locals.
            correlation::SubPathAccess access(false);
            correlation::SubPath* path = e.accessSubPath(handle, access, "test", false);
            EXPECT_NE(nullptr, path);
            if (path != nullptr) {
                ignored = path->isIgnored();
                exponent = path->getExponent();
                EXPECT_EQ(ignored ? 0u : 1u, path->getNodeCount()) << "an ignored path takes no node";
            }
        }
        EXPECT_TRUE(e.endPath(handle, -1, false));
        // Releases the ended path at once, so that the many runs do not pile up in the engine.
        engine.releaseFinished();
        return ignored ? -1 : exponent;
    };
    int sampled = 0;
    for (int i = 0; i < 100; ++i) {
        const int result = firstNode(busy, false, false);
        if (result == 1) ++sampled;
        EXPECT_TRUE(result == 1 || result == -1) << result;
    }
    // An exact half and not an estimate: the entry picks its paths by counting, not at random.
    EXPECT_EQ(50, sampled) << "one path in every two";
    // This method had no paths in the analysed period, so no entry was selected for it.
    EXPECT_EQ(0, firstNode(0x52, false, false)) << "another method: the catch-all entry, exponent 0";
    // A path already sampled by the sensor is not thinned out again, although its method's entry
    // has exponent 1.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, firstNode(busy, true, false)) << "the sensor sampled it";
    // The web request attachment's URL class is the key, not the busy method.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, firstNode(busy, false, true));
    // The four web requests were counted under the image key, which shows that /a.png chose the
    // key although the node was the busy method.
    EXPECT_EQ(4u, controller.getKeyPaths(e.getUrlSamplingKeys().getImagesKey()));
}

}  // namespace

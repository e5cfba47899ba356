// The engine's settings over a real flag registry: defaults and the flags the
// first read leaves behind, the "tc." overrides, the classic-mode defaults and
// re-reads after flags change.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "correlation/CorrelationRuntimeConfig.h"
#include "correlation/CorrelationStartupConfig.h"
#include "util/FlagRegistry.h"

namespace {

using correlation::CorrelationRuntimeConfig;
typedef CorrelationRuntimeConfig::Settings Settings;

// The third member, 250, comes back as the default of stringTruncationLimit in the first test.
const CorrelationRuntimeConfig::ExternDefaults NODE_DEFAULTS{true, false, 250};

// Makes the comparison independent of the order in which the registry lists its names.
std::set<std::string> asSet(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

TEST(CorrelationRuntimeConfig, anEmptyRegistryGivesTheDefaultsAndKeepsThePlainKeys) {
    util::FlagRegistry registry;
    CorrelationRuntimeConfig config(registry, NODE_DEFAULTS);
    // A reference to the record published by the constructor's first read; no further read happens
    // in this test, so it is also the current one throughout.
    const Settings& current = config.getCurrent();

    // One signed 64-bit type holds settings of different widths, so a single loop can compare
    // them; the text names the row when one fails.
    struct IntCase {
        const char* what;
        int64_t value;
        int64_t expected;
    };
    const IntCase ints[] = {
        {"stringTruncationLimit", current.stringTruncationLimit, 250},
        {"database truncation", current.sensorStringTruncationLimitDatabase, 4096},
        {"subPathSamplingExponent", current.subPathSamplingExponent, 0},
        {"root path threshold", current.adaptiveSamplingRootPathThreshold, 1000},
        {"top x", current.adaptiveSamplingTopXLimit, 20},
        {"bucket size", current.adaptiveSamplingBucketSizePercent, 5},
        {"normalization level", current.adaptiveSamplingNormalizationLevel, 2147483647},
        {"observing time span", current.adaptiveSamplingObservingTimespanSec, 10},
        {"max nodes", current.maxNodesPerPath, 10000},
        {"max long-running paths", current.maxLongRunningPaths, 100},
        {"long-running time-out", static_cast<int64_t>(current.longRunningPathTimeoutMs), 5400000},
        {"path time-out", static_cast<int64_t>(current.pathTimeoutMs), 600000},
        {"sql cache", current.sqlNormalizationCacheSize, 4096},
        {"aggregations per sequence", current.maximumAggregationsPerNodeSequence, 128},
        {"bind value entries", current.maximumAggregatedBindValueEntriesPerNode, 128},
    };
    for (const IntCase& c : ints) EXPECT_EQ(c.expected, c.value) << c.what;
    EXPECT_TRUE(current.adaptiveSamplingEnableBurstChecking);
    EXPECT_TRUE(current.enableSubPathDropping);
    EXPECT_TRUE(current.enableSqlNormalization) << "from the start-up facts";
    EXPECT_TRUE(current.enableStopAggregationBySerialization);
    EXPECT_FALSE(current.enableVemorV3Link);
    EXPECT_FALSE(current.simulatingOnRootPaths);

    // Reading leaves a flag behind for these keys only. The adaptive sampling limits and the
    // sampling exponent have defaults in the record too, but no flag is created for them, with or
    // without the "tc." prefix.
    EXPECT_EQ(asSet({"stringTruncationLimit", "sensor.stringTruncationLimit.database", "correlation.maxNodesPerPath",
                     "correlation.maxLongRunningPaths", "correlation.longRunningPathTimeoutMs",
                     "correlation.pathTimeoutMs", "sqlNormalizationCacheSize", "maximumAggregationsPerNodeSequence",
                     "maximumAggregatedBindValueEntriesPerNode"}),
              asSet(registry.listIntFlagNames()))
        << "the override keys are looked up, never created";
    // The burst checking switch is missing here for the same reason: it is true in the record, but
    // reading creates no flag for it.
    EXPECT_EQ(asSet({"debugEnableSubPathDroppingNative", "debugLogPathMessageStatisticsNative",
                     "debugEnablePreProcessingUpdatingPathsNative", "debugEnableSqlNormalizationNative",
                     "debugEnableStopAggregationBySerializationNative",
                     "debugEnableStopDbAggregationByExceptionOccurrenceNative",
                     "debugEnableSplitDbPrepareExecutionAggregationNative", "debugEnableVemorV3LinkNative",
                     "debugEnableAutosensorStatisticsNative", "debugDisableAutosensorRemovalNative",
                     "debugEnableCustomTracingNative", "debugEnableSimulatingCustomLinkOnRootPathsNative",
                     "debugEnableSimulatingForeignLinkOnRootPathsNative",
                     "debugEnableSimulatingMobileTagsOnRootPathsNative", "debugEnableAsyncSubPathAggregationNative",
                     "debugEnableTraceContextLinkNative", "debugEnableUseOldBindValueProtocolNative"}),
              asSet(registry.listBoolFlagNames()));
    // The call passes false and still gets true, so the flag already existed with the value that
    // the first read gave it.
    EXPECT_TRUE(registry.getBoolFlag("debugEnableSqlNormalizationNative", false)->get())
        << "a created flag holds its default";
}

TEST(CorrelationRuntimeConfig, theOverrideKeyWinsAndAResetRestoresTheDefault) {
    struct Case {
        bool withOverride;
        bool withPlain;
        int32_t expectedExponent;
        bool expectedBurstChecking;
    };
    // With both keys set, the exponent is the override's 3 and not the plain 5, and burst checking
    // is the override's false. In the second row only the exponent proves that the plain key was
    // read, since true is the burst default as well.
    const Case cases[] = {
        {true, true, 3, false},
        {false, true, 5, true},
        {true, false, 3, false},
        {false, false, 0, true},
    };
    for (const Case& c : cases) {
        // Each case needs its own registry, because flags set for one row would still be there for
        // the next.
        util::FlagRegistry registry;
        if (c.withOverride) {
            registry.setIntFlag("tc.subPathSamplingExponent", 3, false);
            registry.setBoolFlag("tc.adaptiveSamplingEnableBurstChecking", false, false, 0);
        }
        if (c.withPlain) {
            registry.setIntFlag("subPathSamplingExponent", 5, false);
            registry.setBoolFlag("adaptiveSamplingEnableBurstChecking", true, false, 0);
        }
        CorrelationRuntimeConfig config(registry, NODE_DEFAULTS);
        EXPECT_EQ(c.expectedExponent, config.getCurrent().subPathSamplingExponent) << c.withOverride << c.withPlain;
        EXPECT_EQ(c.expectedBurstChecking, config.getCurrent().adaptiveSamplingEnableBurstChecking);
    }

    // An override of -1 is an ordinary value and is taken as it stands; it does not mean "not
    // set".
    util::FlagRegistry registry;
    registry.setIntFlag("tc.subPathSamplingExponent", -1, false);
    CorrelationRuntimeConfig config(registry, NODE_DEFAULTS);
    ASSERT_EQ(-1, config.getCurrent().subPathSamplingExponent);
    bool removed = false;
    int32_t value = 0;
    // Asserted rather than expected, as the check after the next read would say nothing if the
    // reset had failed. With neither key in effect, that read gives the built-in 0 again.
    ASSERT_TRUE(registry.resetIntFlag("tc.subPathSamplingExponent", removed, value));
    config.read();
    EXPECT_EQ(0, config.getCurrent().subPathSamplingExponent);
}

TEST(CorrelationRuntimeConfig, classicModeSelectsTheDatabaseAggregationDefaults) {
    struct Case {
        CorrelationRuntimeConfig::ExternDefaults externDefaults;
        bool stopByException;
        bool splitPrepareExecution;
        bool oldBindValueProtocol;
        bool sqlNormalization;
    };
    // The first row is the classic mode and the second the normal one. The four expected settings
    // flip together, the old bind value protocol in the opposite direction to the others.
    const Case cases[] = {
        {{false, true, 250}, false, false, true, false},
        {{true, false, 250}, true, true, false, true},
    };
    for (const Case& c : cases) {
        // The defaults exist in two ways: straight from the constructor, and as the outcome of
        // reading an empty registry. The inner loop demands the same four values from both, so a
        // changed default has to take effect on both paths.
        const Settings defaults(c.externDefaults);
        // Has to be new for each case: the first read creates flags that hold the defaults of its
        // mode, and a second configuration on the same registry would read those instead of its
        // own.
        util::FlagRegistry registry;
        CorrelationRuntimeConfig config(registry, c.externDefaults);
        for (const Settings* settings : {&defaults, &config.getCurrent()}) {
            EXPECT_EQ(c.stopByException, settings->enableStopDbAggregationByExceptionOccurrence);
            EXPECT_EQ(c.splitPrepareExecution, settings->enableSplitDbPrepareExecutionAggregation);
            EXPECT_EQ(c.oldBindValueProtocol, settings->enableUseOldBindValueProtocol);
            EXPECT_EQ(c.sqlNormalization, settings->enableSqlNormalization);
        }
    }
}

TEST(CorrelationRuntimeConfig, reReadsFollowTheFlags) {
    util::FlagRegistry registry;
    CorrelationRuntimeConfig config(registry, NODE_DEFAULTS);
    // The flag is signed but the setting is not: -1 has all 32 bits set and becomes 4294967295,
    // not a negative number or a huge 64-bit one.
    registry.setIntFlag("correlation.pathTimeoutMs", -1, false);
    registry.setBoolFlag("debugEnableSimulatingMobileTagsOnRootPathsNative", true, false, 0);
    config.read();
    EXPECT_EQ(4294967295u, config.getCurrent().pathTimeoutMs) << "widened without sign";
    // simulatingOnRootPaths is derived, not a flag of its own; the mobile tags flag alone is
    // enough to turn it on.
    EXPECT_TRUE(config.getCurrent().simulatingOnRootPaths);
    // Keeps a reference across the following reads. This works only because read() publishes
    // records and does not overwrite or destroy the ones it handed out before.
    const Settings& simulating = config.getCurrent();
    config.read();
    // Addresses are compared, not contents: an equal copy in a new record would fail here.
    EXPECT_EQ(&simulating, &config.getCurrent()) << "an unchanged read publishes nothing";
    registry.setBoolFlag("debugEnableSimulatingMobileTagsOnRootPathsNative", false, false, 0);
    config.read();
    EXPECT_FALSE(config.getCurrent().simulatingOnRootPaths);
    // The old record must differ from the current one now. Were the values changed in place,
    // readers holding the reference would see the switch in the middle of their work.
    EXPECT_TRUE(simulating.simulatingOnRootPaths) << "a published record stays as it was for its readers";
    EXPECT_EQ(4294967295u, simulating.pathTimeoutMs);
    registry.setBoolFlag("debugEnableSimulatingMobileTagsOnRootPathsNative", true, false, 0);
    config.read();
    // The flags are back at the combination read first after the change, so the address must be
    // that of the earlier record. A read therefore has to compare with older records as well, not
    // just with the current one.
    EXPECT_EQ(&simulating, &config.getCurrent()) << "values seen before publish their earlier record again";
    // The current time-out is 4294967295 at this point, so the defaults must be a record apart
    // from the published ones.
    EXPECT_EQ(600000u, config.getDefaults().pathTimeoutMs) << "the defaults never change";
}

TEST(CorrelationStartupConfig, onlyTheUnsetMarkerTakesTheDefault) {
    using correlation::CorrelationStartupConfig;
    struct Case {
        uint64_t given;
        uint32_t expected;
    };
    // The limit is given in 64 bits and kept in 32. Exactly 0xffffffff means unset and becomes
    // 100000, while 0 is a real limit and stays. 0x1ffffffff also ends as 0xffffffff but does not
    // take the default, so the marker must be tested on the full 64-bit value before it is
    // narrowed.
    const Case cases[] = {{0xffffffffULL, 100000}, {0, 0}, {0x1ffffffffULL, 0xffffffffu}, {7, 7}};
    for (const Case& c : cases) {
        // Only the third argument varies; the others are fixed fillers that the checked limit does
        // not depend on here.
        const CorrelationStartupConfig config(true, 1, c.given, 1, 0, 1, "", "", false, true, true, false, false, 1,
                                              false, false, false, true);
        EXPECT_EQ(c.expected, config.absoluteNodeLimit) << c.given;
    }
}

}  // namespace

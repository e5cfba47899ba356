// The webserver debug flag table, switching bits from the flag registry and
// by name, and the report of a change.
#include <gtest/gtest.h>

#include <set>

#include "technology/ws/WebserverDebugFlagReporter.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"

namespace technology {
namespace ws {
namespace {

using testsupport::RecordingLog;

// The tests share the live and the configured mask with the whole process, so both are zeroed
// around each test.
class WebserverDebugFlagsTest : public ::testing::Test {
protected:
    void SetUp() override { resetMasks(); }
    void TearDown() override { resetMasks(); }
    static void resetMasks() {
        // Applying the registry only adds bits, so anything left here would survive into the next
        // expectation. The table test also calls this once per row for that reason.
        debugCategoryMask.store(0);
        configuredDebugCategoryMask.store(0);
    }
};

// The second member is a bit position, not a mask: 6 stands for the value 64.
struct FlagRow {
    const char* name;
    uint64_t bit;
};

// The table as the product defines it, row by row.
const FlagRow expectedRows[] = {
    {"debugBrokerTrafficNative", 6},
    {"debugBrokerShortPeriodicTaskIntervalNative", 7},
    {"debugRUMNative", 0},
    {"debugTrafficNative", 2},
    {"debugHookingNative", 1},
    {"debugDisableLocalSyntheticRequestsNative", 8},
    {"debugOmitResponseIdNative", 4},
    {"debugModuleMeasurementsNative", 17},
    {"debugUemMobileStatus60Native", 20},
    {"debugDumpConfigNative", 21},
    {"debugSuppressWebRequestHeaderModificationNative", 23},
    {"debugDisableJSAgentCORSDownloadNative", 27},
    {"debugEnableVemorV3LinkNative", 9},
    {"debugEnableCustomTracingNative", 10},
    {"debugEnableSimulatingCustomLinkOnRootPathsNative", 11},
    {"debugEnableSimulatingForeignLinkOnRootPathsNative", 12},
    {"debugEnableSimulatingMobileTagsOnRootPathsNative", 13},
    {"debugLogAdaptiveSamplingNative", 16},
    {"debugIISDisableCompressionSpeedupNative", 3},
    {"debugIISAlwaysDisableKernelCacheNative", 5},
    {"debugIISDisableTracingAggregationNative", 18},
    {"debugIISTracingNative", 19},
    {"debugIISUseDotNetSyncLinksNative", 25},
    {"debugIISForceCachedSetResponseHeaderNative", 28},
    {"debugIISEnableTraceEventRecordingNative", 29},
    {"debugFilterTimingsNative", 22},
    {"debugApacheDisableProxyRequestCapturingNative", 24},
    {"debugDisableNginxPlusMetricsNative", 14},
    {"debugEnableNginxPlusMetricsDemoNative", 15},
    {"debugDisableNginxUrlEncodeUriPathNative", 26},
    {"debugForceCloneCompanionNative", 32},
    {"debugForceForkCompanionNative", 33},
    {"debugNginxNoAgentRestartOnReloadNative", 34},
    {"debugVarnishUseRegexCookieProcessorNative", 31},
};

// Each row is switched on alone, which ties its name to exactly one bit and one log line. The
// order of rows is checked too, so reordering the table means changing the expected rows with it.
TEST_F(WebserverDebugFlagsTest, EveryRowIsSetFromTheRegistryAndLogged) {
    const std::vector<WebserverDebugFlag> table = getWebserverDebugFlagTable();
    // A fatal check, since the loop runs to the size of the real table and would read past the
    // expected rows if that table were longer.
    ASSERT_EQ(table.size(), sizeof expectedRows / sizeof expectedRows[0]);
    for (size_t row = 0; row < table.size(); ++row) {
        SCOPED_TRACE(expectedRows[row].name);
        EXPECT_STREQ(table[row].name, expectedRows[row].name);
        EXPECT_EQ(table[row].bit, expectedRows[row].bit);

        resetMasks();
        util::FlagRegistry registry;
        // A flag that is false in the registry sets nothing.
        registry.setBoolFlag(expectedRows[(row + 1) % table.size()].name, false, false, 0);
        // The neighbour set to false above wraps round by the modulo, so the last row uses row 0
        // as its partner.
        registry.setBoolFlag(expectedRows[row].name, true, false, 0);
        RecordingLog log;
        applyWebserverDebugFlags(&log, registry);
        // The 64-bit operand matters: positions 32 to 34 cannot be reached by shifting a 32-bit
        // int.
        EXPECT_EQ(debugCategoryMask.load(), uint64_t{1} << expectedRows[row].bit);
        EXPECT_EQ(configuredDebugCategoryMask.load(), debugCategoryMask.load());
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("7:setting webserver debug flag '") +
                                                        expectedRows[row].name + "'"});
    }
}

TEST_F(WebserverDebugFlagsTest, ApplyingOnlySetsBitsAndLogsOnlyWhenTheLogAdmitsDebugLines) {
    // Bit 40 belongs to no row, so it shows whether applying overwrites the mask or merges into
    // it.
    debugCategoryMask.store(uint64_t{1} << 40);
    util::FlagRegistry registry;
    registry.setBoolFlag("debugRUMNative", true, false, 0);
    RecordingLog silentLog(util::Log::LOG_NONE);
    applyWebserverDebugFlags(&silentLog, registry);
    applyWebserverDebugFlags(nullptr, registry);
    EXPECT_EQ(debugCategoryMask.load(), (uint64_t{1} << 40) | 1u);
    // The configured mask held 0 before, yet now includes bit 40 as well. It takes over the whole
    // live mask, not just the flags found in the registry.
    EXPECT_EQ(configuredDebugCategoryMask.load(), debugCategoryMask.load());
    EXPECT_TRUE(silentLog.empty());
}

TEST_F(WebserverDebugFlagsTest, BitThirtyBelongsToNoFlag) {
    util::FlagRegistry registry;
    // With every row switched on, bit 30 is the one gap between 0 and 34.
    for (const FlagRow& row : expectedRows) registry.setBoolFlag(row.name, true, false, 0);
    applyWebserverDebugFlags(nullptr, registry);
    EXPECT_EQ(debugCategoryMask.load() & (uint64_t{1} << 30), 0u);
    EXPECT_FALSE(isDebugCategoryOn(30));
    EXPECT_TRUE(isDebugCategoryOn(29));
    EXPECT_TRUE(isDebugCategoryOn(31));
    // Categories of 64 and more test their bit modulo 64.
    EXPECT_TRUE(isDebugCategoryOn(64 + 29));
    // 94 modulo 64 is 30, the unset bit, while 93 above gives 29, which is set.
    EXPECT_FALSE(isDebugCategoryOn(64 + 30));
}

TEST_F(WebserverDebugFlagsTest, SetDebugFlagIgnoresCaseAndRestoreReturnsToTheStartState) {
    util::FlagRegistry registry;
    registry.setBoolFlag("debugTrafficNative", true, false, 0);
    // This leaves 4, bit 2, in both masks as the start state to which the restore must return.
    applyWebserverDebugFlags(nullptr, registry);
    const std::vector<WebserverDebugFlag> table = getWebserverDebugFlagTable();

    // The live mask goes from 4 to 5, then to 1 as bit 2 is cleared, and finally gains bit 33. The
    // configured mask stays at 4 throughout.
    setDebugFlag(table, "DEBUGrumNATIVE", true);
    setDebugFlag(table, "debugtrafficnative", false);
    setDebugFlag(table, "debugForceForkCompanionNative", true);
    EXPECT_EQ(debugCategoryMask.load(), (uint64_t{1} << 0) | (uint64_t{1} << 33));

    // Unknown names and prefixes change nothing.
    setDebugFlag(table, "debugRUM", true);
    setDebugFlag(table, "noSuchFlag", false);
    setDebugFlag(table, "", false);
    EXPECT_EQ(debugCategoryMask.load(), (uint64_t{1} << 0) | (uint64_t{1} << 33));

    // Restoring replaces the live mask rather than merging: bits 0 and 33 vanish and bit 2 comes
    // back.
    restoreConfiguredDebugCategoryMask();
    EXPECT_EQ(debugCategoryMask.load(), uint64_t{1} << 2);
}

TEST_F(WebserverDebugFlagsTest, ReporterWritesEnablingBeforeDisablingWithNormalisedNames) {
    debugCategoryMask.store(uint64_t{1} << 0);
    RecordingLog log;
    // The reporter remembers the mask as it stands at construction, so it must be created before
    // the change it is to report. Built after the next store, it would find no difference.
    WebserverDebugFlagReporter reporter(&log);
    // Category 16 carries "Sampling" in its name; bits past 34 are never reported.
    debugCategoryMask.store((uint64_t{1} << 1) | (uint64_t{1} << 16) | (uint64_t{1} << 30) | (uint64_t{1} << 50));
    reporter.report();
    // Bits 30 and 50 changed as well but yield no line. In the second text "Sampling" has become
    // ".TC.", so logged names can differ from those in the table.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Enabling debug flag 'debugHookingNative'",
                                                     "Enabling debug flag 'debugLogAdaptive.TC.Native'",
                                                     "Disabling debug flag 'debugRUMNative'"}));

    RecordingLog quiet(util::Log::LOG_NONE);
    WebserverDebugFlagReporter quietReporter(&quiet);
    // Clearing the mask after construction gives the reporter a real change, so its silence comes
    // from the log level alone.
    debugCategoryMask.store(0);
    quietReporter.report();
    // With a null log, construction and report merely have to run through.
    WebserverDebugFlagReporter(nullptr).report();
    EXPECT_TRUE(quiet.empty());
}

}  // namespace
}  // namespace ws
}  // namespace technology

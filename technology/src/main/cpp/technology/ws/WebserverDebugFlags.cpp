/*
 * Holds the flag table and the two masks, and changes the live mask by flag name. At agent start
 * the registry's flags are merged into the live mask, which is then copied as the configured
 * state. Later changes by name touch the live mask only, so restoring the configured state undoes
 * them.
 */
#include "technology/ws/WebserverDebugFlags.h"

#include <cstring>

#include "util/FlagRegistry.h"
#include "util/Log.h"

namespace technology {
namespace ws {

// Rows are not in bit order: the first one has bit 6. The bits are distinct and run from 0 to 34,
// with 30 unused. The row count is fixed in the header and must change with the rows; too few rows
// would leave null names, which the loops over the table would pass on.
const WebserverDebugFlag webserverDebugFlagTable[webserverDebugFlagCount] = {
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

std::atomic<uint64_t> debugCategoryMask{0};
std::atomic<uint64_t> configuredDebugCategoryMask{0};

namespace {

// The 64-bit one matters, since bits 32 to 34 lie beyond a 32-bit int. The mask with 63 keeps the
// shift defined for larger numbers, as in isDebugCategoryOn.
uint64_t bitValue(uint64_t bit) { return uint64_t{1} << (bit & 63u); }

// Folds ASCII letters only and does not depend on the locale.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equalsIgnoringCase(const char* rowName, const std::string& name) {
    // Equal lengths are required first, so the loop cannot run past the end of the row name and a
    // mere prefix does not match.
    if (std::strlen(rowName) != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (lowerAscii(rowName[i]) != lowerAscii(name[i])) return false;
    }
    return true;
}

}  // namespace

void applyWebserverDebugFlags(util::Log* log, util::FlagRegistry& flags) {
    for (const WebserverDebugFlag& row : webserverDebugFlagTable) {
        if (!flags.getBoolFlag(row.name, false)->get()) continue;
        debugCategoryMask.fetch_or(bitValue(row.bit), std::memory_order_relaxed);
        KESTROVA_LOGF(log, util::Log::LOG_DEBUG, "setting webserver debug flag '%s'", row.name);
    }
    // Must follow the loop. It records the whole live mask, including bits that were already set
    // before this call.
    configuredDebugCategoryMask.store(debugCategoryMask.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

std::vector<WebserverDebugFlag> getWebserverDebugFlagTable() {
    return std::vector<WebserverDebugFlag>(std::begin(webserverDebugFlagTable), std::end(webserverDebugFlagTable));
}

void restoreConfiguredDebugCategoryMask() {
    debugCategoryMask.store(configuredDebugCategoryMask.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void setDebugFlag(const std::vector<WebserverDebugFlag>& table, const std::string& name, bool on) {
    for (const WebserverDebugFlag& row : table) {
        if (!equalsIgnoringCase(row.name, name)) continue;
        if (on) {
            // An atomic read-modify-write: a separate load and store could lose a bit that another
            // thread changes in between.
            debugCategoryMask.fetch_or(bitValue(row.bit), std::memory_order_relaxed);
        } else {
            debugCategoryMask.fetch_and(~bitValue(row.bit), std::memory_order_relaxed);
        }
        return;
    }
}

}  // namespace ws
}  // namespace technology

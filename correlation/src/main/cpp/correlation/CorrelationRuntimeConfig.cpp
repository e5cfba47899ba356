#include "correlation/CorrelationRuntimeConfig.h"

#include <string>

namespace correlation {

namespace {

enum class Reader { INT, OVERRIDE_INT, INT_WIDENED, BOOL };

struct Row {
    const char* key;
    Reader reader;
    int32_t CorrelationRuntimeConfig::Settings::*intField;
    uint64_t CorrelationRuntimeConfig::Settings::*wideField;
    bool CorrelationRuntimeConfig::Settings::*boolField;
};

typedef CorrelationRuntimeConfig::Settings S;

// The keys in the order of reading.
const Row ROWS[] = {
    {"stringTruncationLimit", Reader::INT, &S::stringTruncationLimit, nullptr, nullptr},
    {"sensor.stringTruncationLimit.database", Reader::INT, &S::sensorStringTruncationLimitDatabase, nullptr, nullptr},
    {"subPathSamplingExponent", Reader::OVERRIDE_INT, &S::subPathSamplingExponent, nullptr, nullptr},
    {"correlation.maxNodesPerPath", Reader::INT, &S::maxNodesPerPath, nullptr, nullptr},
    {"correlation.maxLongRunningPaths", Reader::INT, &S::maxLongRunningPaths, nullptr, nullptr},
    {"correlation.longRunningPathTimeoutMs", Reader::INT_WIDENED, nullptr, &S::longRunningPathTimeoutMs, nullptr},
    {"correlation.pathTimeoutMs", Reader::INT_WIDENED, nullptr, &S::pathTimeoutMs, nullptr},
    {"debugEnableSubPathDroppingNative", Reader::BOOL, nullptr, nullptr, &S::enableSubPathDropping},
    {"debugLogPathMessageStatisticsNative", Reader::BOOL, nullptr, nullptr, &S::logPathMessageStatistics},
    {"sqlNormalizationCacheSize", Reader::INT, &S::sqlNormalizationCacheSize, nullptr, nullptr},
    {"debugEnableSqlNormalizationNative", Reader::BOOL, nullptr, nullptr, &S::enableSqlNormalization},
    {"maximumAggregationsPerNodeSequence", Reader::INT, &S::maximumAggregationsPerNodeSequence, nullptr, nullptr},
    {"debugEnableVemorV3LinkNative", Reader::BOOL, nullptr, nullptr, &S::enableVemorV3Link},
    {"debugEnableCustomTracingNative", Reader::BOOL, nullptr, nullptr, &S::enableCustomTracing},
    {"debugEnableSimulatingCustomLinkOnRootPathsNative", Reader::BOOL, nullptr, nullptr,
     &S::enableSimulatingCustomLinkOnRootPaths},
    {"debugEnableSimulatingForeignLinkOnRootPathsNative", Reader::BOOL, nullptr, nullptr,
     &S::enableSimulatingForeignLinkOnRootPaths},
    {"debugEnableSimulatingMobileTagsOnRootPathsNative", Reader::BOOL, nullptr, nullptr,
     &S::enableSimulatingMobileTagsOnRootPaths},
    {"debugEnableAsyncSubPathAggregationNative", Reader::BOOL, nullptr, nullptr, &S::enableAsyncSubPathAggregation},
    {"debugEnableTraceContextLinkNative", Reader::BOOL, nullptr, nullptr, &S::enableTraceContextLink},
};

}  // namespace

CorrelationRuntimeConfig::Settings::Settings(const ExternDefaults& externDefaults)
    : stringTruncationLimit(250),
      sensorStringTruncationLimitDatabase(4096),
      subPathSamplingExponent(0),
      maxNodesPerPath(10000),
      maxLongRunningPaths(100),
      longRunningPathTimeoutMs(5400000),
      pathTimeoutMs(600000),
      enableSubPathDropping(true),
      logPathMessageStatistics(false),
      sqlNormalizationCacheSize(4096),
      enableSqlNormalization(externDefaults.sqlNormalization),
      maximumAggregationsPerNodeSequence(128),
      enableVemorV3Link(false),
      enableCustomTracing(false),
      enableSimulatingCustomLinkOnRootPaths(false),
      enableSimulatingForeignLinkOnRootPaths(false),
      enableSimulatingMobileTagsOnRootPaths(false),
      simulatingOnRootPaths(false),
      enableAsyncSubPathAggregation(false),
      enableTraceContextLink(false) {}

CorrelationRuntimeConfig::CorrelationRuntimeConfig(util::FlagRegistry& registry, const ExternDefaults& externDefaults)
    : registry_(registry), defaults_(externDefaults), current_(externDefaults) {
    read();
}

void CorrelationRuntimeConfig::read() {
    for (const Row& row : ROWS) {
        switch (row.reader) {
            case Reader::INT:
                current_.*row.intField = readInt(registry_, row.key, defaults_.*row.intField);
                break;
            case Reader::OVERRIDE_INT:
                current_.*row.intField = readOverridableInt(registry_, row.key, defaults_.*row.intField);
                break;
            case Reader::INT_WIDENED:
                // A negative flag value becomes a large positive time-out (-1: 4294967295 ms).
                current_.*row.wideField = static_cast<uint32_t>(
                    readInt(registry_, row.key, static_cast<int32_t>(defaults_.*row.wideField)));
                break;
            case Reader::BOOL:
                current_.*row.boolField = readBool(registry_, row.key, defaults_.*row.boolField);
                break;
        }
    }
    current_.simulatingOnRootPaths = current_.enableSimulatingCustomLinkOnRootPaths ||
                                     current_.enableSimulatingForeignLinkOnRootPaths ||
                                     current_.enableSimulatingMobileTagsOnRootPaths;
}

int32_t CorrelationRuntimeConfig::readInt(util::FlagRegistry& registry, const char* key, int32_t defaultValue) {
    return registry.getIntFlag(key, defaultValue)->get();
}

bool CorrelationRuntimeConfig::readBool(util::FlagRegistry& registry, const char* key, bool defaultValue) {
    return registry.getBoolFlag(key, defaultValue)->get();
}

int32_t CorrelationRuntimeConfig::readOverridableInt(util::FlagRegistry& registry, const char* key,
                                                     int32_t defaultValue) {
    const std::string overriding = std::string("tc.") + key;
    if (registry.hasIntFlag(overriding)) return registry.getIntFlag(overriding, defaultValue)->get();
    if (registry.hasIntFlag(key)) return registry.getIntFlag(key, defaultValue)->get();
    return defaultValue;
}

}  // namespace correlation

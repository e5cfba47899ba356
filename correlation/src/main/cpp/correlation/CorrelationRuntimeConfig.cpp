/*
 * Turns named flags into immutable settings records and publishes the current one through an
 * atomic pointer. One table drives everything: each row ties a key to a field, a way of reading
 * and a default, and the constructor of the record, the comparison and the reading all walk it.
 * Start-up facts fix the defaults once; each read then builds a full record from the registry,
 * adds the derived field and either publishes an equal earlier record or keeps the new one. Reads
 * are serialized by a lock.
 */
#include "correlation/CorrelationRuntimeConfig.h"

#include <string>
#include <utility>

#include "util/LockGuard.h"

namespace correlation {

namespace {

// The kind selects both the registry call and the field pointer that read() uses. The OVERRIDE
// kinds look for a "tc." key first.
enum class Reader { INT, OVERRIDE_INT, INT_WIDENED, BOOL, OVERRIDE_BOOL };

// Where a default comes from: the row's own value or a start-up fact.
enum class Default { FIXED, SQL_NORMALIZATION, NOT_ORDWIN_MODE, ORDWIN_MODE };

typedef CorrelationRuntimeConfig::Settings S;

// Exactly one of the three member pointers is set, and it must match the reader: read() follows it
// without a null test, while the constructor and sameValues pick the field by testing for null.
struct Row {
    const char* key;
    Reader reader;
    int32_t S::*intField;
    uint64_t S::*wideField;
    bool S::*boolField;
    // Wide enough for the default of each row, with booleans stored as 0 or 1.
    int64_t fixedDefault;
    Default source;
};

constexpr Row intRow(const char* key, int32_t S::*field, int32_t value) {
    return {key, Reader::INT, field, nullptr, nullptr, value, Default::FIXED};
}
constexpr Row overrideIntRow(const char* key, int32_t S::*field, int32_t value) {
    return {key, Reader::OVERRIDE_INT, field, nullptr, nullptr, value, Default::FIXED};
}
constexpr Row wideRow(const char* key, uint64_t S::*field, uint64_t value) {
    return {key, Reader::INT_WIDENED, nullptr, field, nullptr, static_cast<int64_t>(value), Default::FIXED};
}
// With a source other than FIXED the value passed here has no effect, because boolDefault answers
// from the start-up facts.
constexpr Row boolRow(const char* key, bool S::*field, bool value, Default source = Default::FIXED) {
    return {key, Reader::BOOL, nullptr, nullptr, field, value ? 1 : 0, source};
}

// The keys in the order of reading, with their defaults.
const Row ROWS[] = {
    intRow("stringTruncationLimit", &S::stringTruncationLimit, 250),
    intRow("sensor.stringTruncationLimit.database", &S::sensorStringTruncationLimitDatabase, 4096),
    overrideIntRow("subPathSamplingExponent", &S::subPathSamplingExponent, 0),
    overrideIntRow("adaptiveSamplingRootPathThreshold", &S::adaptiveSamplingRootPathThreshold, 1000),
    overrideIntRow("adaptiveSamplingTopXLimit", &S::adaptiveSamplingTopXLimit, 20),
    overrideIntRow("adaptiveSamplingBucketSizePercent", &S::adaptiveSamplingBucketSizePercent, 5),
    overrideIntRow("adaptiveSamplingNormalizationLevel", &S::adaptiveSamplingNormalizationLevel, 2147483647),
    overrideIntRow("adaptiveSamplingObservingTimespanSec", &S::adaptiveSamplingObservingTimespanSec, 10),
    {"adaptiveSamplingEnableBurstChecking", Reader::OVERRIDE_BOOL, nullptr, nullptr,
     &S::adaptiveSamplingEnableBurstChecking, 1, Default::FIXED},
    intRow("correlation.maxNodesPerPath", &S::maxNodesPerPath, 10000),
    intRow("correlation.maxLongRunningPaths", &S::maxLongRunningPaths, 100),
    wideRow("correlation.longRunningPathTimeoutMs", &S::longRunningPathTimeoutMs, 5400000),
    wideRow("correlation.pathTimeoutMs", &S::pathTimeoutMs, 600000),
    boolRow("debugEnableSubPathDroppingNative", &S::enableSubPathDropping, true),
    boolRow("debugLogPathMessageStatisticsNative", &S::logPathMessageStatistics, false),
    boolRow("debugEnablePreProcessingUpdatingPathsNative", &S::enablePreProcessingUpdatingPaths, false),
    intRow("sqlNormalizationCacheSize", &S::sqlNormalizationCacheSize, 4096),
    boolRow("debugEnableSqlNormalizationNative", &S::enableSqlNormalization, false, Default::SQL_NORMALIZATION),
    intRow("maximumAggregationsPerNodeSequence", &S::maximumAggregationsPerNodeSequence, 128),
    intRow("maximumAggregatedBindValueEntriesPerNode", &S::maximumAggregatedBindValueEntriesPerNode, 128),
    boolRow("debugEnableStopAggregationBySerializationNative", &S::enableStopAggregationBySerialization, true),
    boolRow("debugEnableStopDbAggregationByExceptionOccurrenceNative", &S::enableStopDbAggregationByExceptionOccurrence,
            false, Default::NOT_ORDWIN_MODE),
    boolRow("debugEnableSplitDbPrepareExecutionAggregationNative", &S::enableSplitDbPrepareExecutionAggregation, false,
            Default::NOT_ORDWIN_MODE),
    boolRow("debugEnableVemorV3LinkNative", &S::enableVemorV3Link, false),
    boolRow("debugEnableAutosensorStatisticsNative", &S::enableAutosensorStatistics, false),
    boolRow("debugDisableAutosensorRemovalNative", &S::disableAutosensorRemoval, false),
    boolRow("debugEnableCustomTracingNative", &S::enableCustomTracing, false),
    boolRow("debugEnableSimulatingCustomLinkOnRootPathsNative", &S::enableSimulatingCustomLinkOnRootPaths, false),
    boolRow("debugEnableSimulatingForeignLinkOnRootPathsNative", &S::enableSimulatingForeignLinkOnRootPaths, false),
    boolRow("debugEnableSimulatingMobileTagsOnRootPathsNative", &S::enableSimulatingMobileTagsOnRootPaths, false),
    boolRow("debugEnableAsyncSubPathAggregationNative", &S::enableAsyncSubPathAggregation, false),
    boolRow("debugEnableTraceContextLinkNative", &S::enableTraceContextLink, false),
    boolRow("debugEnableUseOldBindValueProtocolNative", &S::enableUseOldBindValueProtocol, false, Default::ORDWIN_MODE),
};

// With ordwinMode true, a NOT_ORDWIN_MODE row defaults to false and an ORDWIN_MODE row to true.
// FIXED leaves the switch and uses the stored number.
bool boolDefault(const Row& row, const CorrelationRuntimeConfig::ExternDefaults& externDefaults) {
    switch (row.source) {
        case Default::SQL_NORMALIZATION:
            return externDefaults.sqlNormalization;
        case Default::NOT_ORDWIN_MODE:
            return !externDefaults.ordwinMode;
        case Default::ORDWIN_MODE:
            return externDefaults.ordwinMode;
        case Default::FIXED:
            break;
    }
    return row.fixedDefault != 0;
}

}  // namespace

// Fills the fields that have a row. The simulatingOnRootPaths flag has none and is set explicitly
// here; a new field needs a row too, or neither this loop nor read() gives it a value.
CorrelationRuntimeConfig::Settings::Settings(const ExternDefaults& externDefaults) : simulatingOnRootPaths(false) {
    for (const Row& row : ROWS) {
        if (row.intField != nullptr) this->*row.intField = static_cast<int32_t>(row.fixedDefault);
        if (row.wideField != nullptr) this->*row.wideField = static_cast<uint64_t>(row.fixedDefault);
        if (row.boolField != nullptr) this->*row.boolField = boolDefault(row, externDefaults);
    }
}

CorrelationRuntimeConfig::CorrelationRuntimeConfig(util::FlagRegistry& registry, const ExternDefaults& externDefaults)
    : registry_(registry), defaults_(externDefaults), current_(nullptr) {
    // Replaces the null in current_ before the constructor returns, so users of the finished
    // object find a record. It needs registry_ and defaults_, which are initialized by then.
    read();
}

namespace {

// Compares the fields that have a row. The derived simulatingOnRootPaths can be left out, since it
// follows from three flags that are compared.
bool sameValues(const S& left, const S& right) {
    for (const Row& row : ROWS) {
        if (row.intField != nullptr && left.*row.intField != right.*row.intField) return false;
        if (row.wideField != nullptr && left.*row.wideField != right.*row.wideField) return false;
        if (row.boolField != nullptr && left.*row.boolField != right.*row.boolField) return false;
    }
    return true;
}

}  // namespace

// Builds the next record privately and makes it visible only when it is complete, so a concurrent
// user sees either the old settings or the new ones, never a mixture.
void CorrelationRuntimeConfig::read() {
    std::unique_ptr<Settings> next(new Settings(defaults_));
    // Keeps two reads from scanning and extending published_ at the same time, and from publishing
    // their results out of order.
    util::LockGuard guard(readLock_);
    for (const Row& row : ROWS) {
        switch (row.reader) {
            case Reader::INT:
                // The fallback is the start-up default and not the value read last, so earlier
                // settings do not leak into a later read.
                next.get()->*row.intField = readInt(registry_, row.key, defaults_.*row.intField);
                break;
            case Reader::OVERRIDE_INT:
                next.get()->*row.intField = readOverridableInt(registry_, row.key, defaults_.*row.intField);
                break;
            case Reader::INT_WIDENED:
                // Read as a 32-bit flag: a negative value becomes a large
                // positive time-out (-1: 4294967295 ms).
                next.get()->*row.wideField =
                    static_cast<uint32_t>(readInt(registry_, row.key, static_cast<int32_t>(defaults_.*row.wideField)));
                break;
            case Reader::BOOL:
                next.get()->*row.boolField = readBool(registry_, row.key, defaults_.*row.boolField);
                break;
            case Reader::OVERRIDE_BOOL:
                next.get()->*row.boolField = readOverridableBool(registry_, row.key, defaults_.*row.boolField);
                break;
        }
    }
    // Has to follow the loop, as it combines three flags read there. One of them is enough: with
    // only the foreign link flag on, the result is true.
    next->simulatingOnRootPaths = next->enableSimulatingCustomLinkOnRootPaths ||
                                  next->enableSimulatingForeignLinkOnRootPaths ||
                                  next->enableSimulatingMobileTagsOnRootPaths;
    // Settings that go back and forth publish an earlier record again, so the
    // kept records are bounded by the distinct combinations seen.
    for (const std::unique_ptr<const Settings>& record : published_) {
        if (sameValues(*record, *next)) {
            // The release store pairs with an acquire load by the users of the pointer. The record
            // just built is discarded on return, as its twin is already kept.
            current_.store(record.get(), std::memory_order_release);
            return;
        }
    }
    // Earlier records are kept, so a reference a user still holds stays valid after a change. Each
    // has its own allocation and does not move when the list grows.
    published_.emplace_back(std::move(next));
    // Stored only after the record has its owner: if adding it throws, current_ still points to
    // the former settings.
    current_.store(published_.back().get(), std::memory_order_release);
}

int32_t CorrelationRuntimeConfig::readInt(util::FlagRegistry& registry, const char* key, int32_t defaultValue) {
    return registry.getIntFlag(key, defaultValue)->get();
}

bool CorrelationRuntimeConfig::readBool(util::FlagRegistry& registry, const char* key, bool defaultValue) {
    return registry.getBoolFlag(key, defaultValue)->get();
}

namespace {

// "tc." + key first, then the key, then the default; one form for every flag type.
template <typename T, typename Handle>
T readOverridable(util::FlagRegistry& registry, const char* key, T defaultValue,
                  bool (util::FlagRegistry::*has)(const std::string&) const,
                  Handle (util::FlagRegistry::*get)(const std::string&, T)) {
    const std::string overriding = std::string("tc.") + key;
    // Presence is tested before the value is fetched, so an override equal to the default still
    // wins. With "tc.subPathSamplingExponent" at 3 and the plain key at 1 the result is 3; with
    // neither present no flag is requested and the default is returned.
    if ((registry.*has)(overriding)) return (registry.*get)(overriding, defaultValue)->get();
    if ((registry.*has)(key)) return (registry.*get)(key, defaultValue)->get();
    return defaultValue;
}

}  // namespace

int32_t CorrelationRuntimeConfig::readOverridableInt(util::FlagRegistry& registry, const char* key,
                                                     int32_t defaultValue) {
    // The two member pointers fix the flag type and its handle type by deduction, so another type
    // needs only its own pair of registry methods.
    return readOverridable(registry, key, defaultValue, &util::FlagRegistry::hasIntFlag,
                           &util::FlagRegistry::getIntFlag);
}

bool CorrelationRuntimeConfig::readOverridableBool(util::FlagRegistry& registry, const char* key, bool defaultValue) {
    return readOverridable(registry, key, defaultValue, &util::FlagRegistry::hasBoolFlag,
                           &util::FlagRegistry::getBoolFlag);
}

}  // namespace correlation

// The engine's runtime settings: a default and a current record, the current
// one read from the agent's runtime flag registry at construction and again
// after every configuration update (read). Each read that finds a change
// publishes a new record whole; a published record never changes and lives
// as long as this object, so tracing threads read the current one without a
// lock and may keep the reference. read may run on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "util/FlagRegistry.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace correlation {

class CorrelationRuntimeConfig {
public:
    // Start-up facts that select the defaults of four settings.
    struct ExternDefaults {
        bool sqlNormalization;
        // The classic-product mode of the agent.
        bool ordwinMode;
        // The agent's "stringtruncationlimit" option; the settings keep their
        // own default of 250 (the option reaches them through the flag).
        uint32_t stringTruncationLimit;
    };

    // One field per key, named after it, in the order of reading.
    struct Settings {
        explicit Settings(const ExternDefaults& externDefaults);

        int32_t stringTruncationLimit;
        int32_t sensorStringTruncationLimitDatabase;
        // 0 off, > 0 a fixed exponent for all root paths, -1 adaptive.
        int32_t subPathSamplingExponent;
        int32_t adaptiveSamplingRootPathThreshold;
        int32_t adaptiveSamplingTopXLimit;
        int32_t adaptiveSamplingBucketSizePercent;
        int32_t adaptiveSamplingNormalizationLevel;
        int32_t adaptiveSamplingObservingTimespanSec;
        bool adaptiveSamplingEnableBurstChecking;
        int32_t maxNodesPerPath;
        int32_t maxLongRunningPaths;
        uint64_t longRunningPathTimeoutMs;
        uint64_t pathTimeoutMs;
        bool enableSubPathDropping;
        bool logPathMessageStatistics;
        bool enablePreProcessingUpdatingPaths;
        int32_t sqlNormalizationCacheSize;
        bool enableSqlNormalization;
        int32_t maximumAggregationsPerNodeSequence;
        int32_t maximumAggregatedBindValueEntriesPerNode;
        bool enableStopAggregationBySerialization;
        bool enableStopDbAggregationByExceptionOccurrence;
        bool enableSplitDbPrepareExecutionAggregation;
        bool enableVemorV3Link;
        bool enableAutosensorStatistics;
        bool disableAutosensorRemoval;
        bool enableCustomTracing;
        bool enableSimulatingCustomLinkOnRootPaths;
        bool enableSimulatingForeignLinkOnRootPaths;
        bool enableSimulatingMobileTagsOnRootPaths;
        // Any of the three simulations; recomputed by every read.
        bool simulatingOnRootPaths;
        bool enableAsyncSubPathAggregation;
        bool enableTraceContextLink;
        bool enableUseOldBindValueProtocol;
    };

    // Requires: registry outlives this object.
    CorrelationRuntimeConfig(util::FlagRegistry& registry, const ExternDefaults& externDefaults);

    // Reads every key into a new record; a key that has gone away gets its
    // default again. The current record is replaced (and stays valid for its
    // readers) by an earlier published one with the same values, else by the
    // new one; an unchanged read keeps it.
    void read();
    // The latest published record.
    const Settings& getCurrent() const { return *current_.load(std::memory_order_acquire); }
    const Settings& getDefaults() const { return defaults_; }

    // The plain readers create the flag with the default when it is missing.
    static int32_t readInt(util::FlagRegistry& registry, const char* key, int32_t defaultValue);
    [[nodiscard]] static bool readBool(util::FlagRegistry& registry, const char* key, bool defaultValue);
    // "tc." + key first, then the key; the default (nothing created) when neither exists.
    static int32_t readOverridableInt(util::FlagRegistry& registry, const char* key, int32_t defaultValue);
    [[nodiscard]] static bool readOverridableBool(util::FlagRegistry& registry, const char* key, bool defaultValue);

private:
    util::FlagRegistry& registry_;
    const Settings defaults_;
    // Serialises reads, so the last registry state read is the one published.
    util::SpinLock readLock_;
    // Every record published, each with other values: readers may still hold
    // any of them.
    std::vector<std::unique_ptr<const Settings>> published_ KESTROVA_GUARDED_BY(readLock_);
    std::atomic<const Settings*> current_;
};

}  // namespace correlation

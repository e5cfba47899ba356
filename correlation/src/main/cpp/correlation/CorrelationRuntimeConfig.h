// The engine's runtime settings: a default and a current record, the current
// one read from the agent's runtime flag registry at construction and again
// after every configuration update (read). The engine reads the current
// record without a lock; read runs on the thread that applies a configuration.
#pragma once

#include <cstdint>

#include "util/FlagRegistry.h"

namespace correlation {

class CorrelationRuntimeConfig {
public:
    struct ExternDefaults {
        bool sqlNormalization;
        bool ordwinMode;
        uint32_t stringTruncationLimit;
    };

    // One field per key, named after it.
    struct Settings {
        explicit Settings(const ExternDefaults& externDefaults);

        int32_t stringTruncationLimit;
        int32_t sensorStringTruncationLimitDatabase;
        int32_t subPathSamplingExponent;
        int32_t maxNodesPerPath;
        int32_t maxLongRunningPaths;
        uint64_t longRunningPathTimeoutMs;
        uint64_t pathTimeoutMs;
        bool enableSubPathDropping;
        bool logPathMessageStatistics;
        int32_t sqlNormalizationCacheSize;
        bool enableSqlNormalization;
        int32_t maximumAggregationsPerNodeSequence;
        bool enableVemorV3Link;
        bool enableCustomTracing;
        bool enableSimulatingCustomLinkOnRootPaths;
        bool enableSimulatingForeignLinkOnRootPaths;
        bool enableSimulatingMobileTagsOnRootPaths;
        // Any of the three simulations; recomputed by every read.
        bool simulatingOnRootPaths;
        bool enableAsyncSubPathAggregation;
        bool enableTraceContextLink;
    };

    // Requires: registry outlives this object.
    CorrelationRuntimeConfig(util::FlagRegistry& registry, const ExternDefaults& externDefaults);

    // Reads every key into the current record.
    void read();
    const Settings& getCurrent() const { return current_; }
    const Settings& getDefaults() const { return defaults_; }

    static int32_t readInt(util::FlagRegistry& registry, const char* key, int32_t defaultValue);
    static bool readBool(util::FlagRegistry& registry, const char* key, bool defaultValue);
    // "tc." + key first, then the key; the default (nothing created) when neither exists.
    static int32_t readOverridableInt(util::FlagRegistry& registry, const char* key, int32_t defaultValue);

private:
    util::FlagRegistry& registry_;
    const Settings defaults_;
    Settings current_;
};

}  // namespace correlation

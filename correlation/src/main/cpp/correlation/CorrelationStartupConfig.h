// The engine's start-up settings, copied by the engine at construction: the
// absolute limits, the node stack limit and the switches the path agent takes
// from its configuration. A plain value; any thread may read a copy.
#pragma once

#include <cstdint>
#include <string>

namespace correlation {

struct CorrelationStartupConfig {
    static constexpr uint64_t NOT_SET = 0xffffffffULL;

    // Limits given as NOT_SET take their defaults (10000, 100000, 200000, 500, 5).
    CorrelationStartupConfig(bool captureCpuTimes, uint64_t absolutePathLimit, uint64_t absoluteNodeLimit,
                             uint64_t absoluteAttachmentLimit, uint64_t cachedStringMinimumLength,
                             uint64_t nodeCallStackLimit, const std::string& defaultApplicationId,
                             const std::string& virtualHostname, bool ignoreDynamicPort, bool nodeAggregation,
                             bool pathAgentAggregationCapability, bool disablePathCreation, bool disablePathSending,
                             uint64_t aggregationIgnoreCount, bool treatJdbcNodeExceptionsUnique,
                             bool useMessageTextExceptionAggregation, bool ordwinMode, bool agentStartupSwitch7);
    // The defaults of every field, switches off except node aggregation.
    CorrelationStartupConfig();

    bool captureCpuTimes;
    uint32_t absolutePathLimit;
    uint32_t absoluteNodeLimit;
    uint32_t absoluteAttachmentLimit;
    uint32_t cachedStringMinimumLength;
    uint64_t fixedValue75;
    uint32_t nodeCallStackLimit;
    std::string defaultApplicationId;
    std::string virtualHostname;
    bool ignoreDynamicPort;
    bool nodeAggregation;
    bool pathAgentAggregationCapability;
    bool disablePathCreation;
    bool disablePathSending;
    uint32_t aggregationIgnoreCount;
    bool treatJdbcNodeExceptionsUnique;
    bool useMessageTextExceptionAggregation;
    bool ordwinMode;
    bool agentStartupSwitch7;
    // The method type of a statement without one comes from its first keyword.
    bool deriveDbMethodTypes = true;
};

}  // namespace correlation

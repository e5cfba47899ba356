/*
 * Turns the raw start-up values into the engine's settings, replacing limits that were not given
 * by fixed defaults. The default constructor passes its values through the long one, so both take
 * the same route and the limits are defined in one place.
 */
#include "correlation/CorrelationStartupConfig.h"

namespace correlation {

namespace {
// Zero is an ordinary value here and stays zero; NOT_SET alone selects the default. For the path
// limit, NOT_SET gives 10000 and 250 stays 250.
uint32_t orDefault(uint64_t value, uint32_t defaultValue) {
    return value == CorrelationStartupConfig::NOT_SET ? defaultValue : static_cast<uint32_t>(value);
}
}  // namespace

// The arguments go by position and many neighbours share a type, so the compiler does not notice
// two swapped switches. cachedStringMinimumLength bypasses orDefault and has no default for
// NOT_SET. deriveDbMethodTypes is no parameter and keeps the initial value from its declaration.
CorrelationStartupConfig::CorrelationStartupConfig(
    bool captureCpuTimesValue, uint64_t absolutePathLimitValue, uint64_t absoluteNodeLimitValue,
    uint64_t absoluteAttachmentLimitValue, uint64_t cachedStringMinimumLengthValue, uint64_t nodeCallStackLimitValue,
    const std::string& defaultApplicationIdValue, const std::string& virtualHostnameValue, bool ignoreDynamicPortValue,
    bool nodeAggregationValue, bool pathAgentAggregationCapabilityValue, bool disablePathCreationValue,
    bool disablePathSendingValue, uint64_t aggregationIgnoreCountValue, bool treatJdbcNodeExceptionsUniqueValue,
    bool useMessageTextExceptionAggregationValue, bool ordwinModeValue, bool agentStartupSwitch7Value)
    : captureCpuTimes(captureCpuTimesValue),
      absolutePathLimit(orDefault(absolutePathLimitValue, 10000)),
      absoluteNodeLimit(orDefault(absoluteNodeLimitValue, 100000)),
      absoluteAttachmentLimit(orDefault(absoluteAttachmentLimitValue, 200000)),
      cachedStringMinimumLength(static_cast<uint32_t>(cachedStringMinimumLengthValue)),
      fixedValue75(75),
      nodeCallStackLimit(orDefault(nodeCallStackLimitValue, 500)),
      defaultApplicationId(defaultApplicationIdValue),
      virtualHostname(virtualHostnameValue),
      ignoreDynamicPort(ignoreDynamicPortValue),
      nodeAggregation(nodeAggregationValue),
      pathAgentAggregationCapability(pathAgentAggregationCapabilityValue),
      disablePathCreation(disablePathCreationValue),
      disablePathSending(disablePathSendingValue),
      aggregationIgnoreCount(orDefault(aggregationIgnoreCountValue, 5)),
      treatJdbcNodeExceptionsUnique(treatJdbcNodeExceptionsUniqueValue),
      useMessageTextExceptionAggregation(useMessageTextExceptionAggregationValue),
      ordwinMode(ordwinModeValue),
      agentStartupSwitch7(agentStartupSwitch7Value) {}

// captureCpuTimes, nodeAggregation, pathAgentAggregationCapability and agentStartupSwitch7 come
// out true, the other switches passed here false.
CorrelationStartupConfig::CorrelationStartupConfig()
    : CorrelationStartupConfig(true, NOT_SET, NOT_SET, NOT_SET, 0, NOT_SET, std::string(), std::string(), false, true,
                               true, false, false, NOT_SET, false, false, false, true) {}

}  // namespace correlation

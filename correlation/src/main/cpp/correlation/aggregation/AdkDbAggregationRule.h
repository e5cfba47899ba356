// The database rule of the native SDK's database sensors, which the Node.js
// agent registers as "ADK-DB": the database rule for the SDK and Node.js
// agent types. Made and kept by the agent; runs on the sub-path thread.
#pragma once

#include "correlation/aggregation/DbAggregationRule.h"

namespace correlation {

class AdkDbAggregationRule : public DbAggregationRule {
public:
    AdkDbAggregationRule(const char* name, agent::AgentType agentType, int32_t mechanism, bool requireAggregatorFlag,
                         uint8_t ignoreCount)
        : DbAggregationRule(name, agentType, mechanism, requireAggregatorFlag, ignoreCount) {}

    int32_t getType() const override { return DATABASE_SDK; }
    // The SDK (3) and Node.js (11) agent types, which differ only in bit 3.
    bool isApplicable(agent::AgentType type) const override { return (type | 8) == agent::AGENT_TYPE_NODEJS; }
};

}  // namespace correlation

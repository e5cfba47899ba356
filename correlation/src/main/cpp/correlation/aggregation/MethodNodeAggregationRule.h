// The rule that merges repeated calls of one method at one call depth, for
// the methods of one method category: equal method ids share their key. The
// container asks it before every other rule (evaluate). Made and kept by
// the agent that registers it; runs on the thread that processes sub-paths.
#pragma once

#include <cstdint>

#include "correlation/aggregation/AggregationRule.h"

namespace correlation {

class MethodNodeAggregationRule : public AggregationRule {
public:
    MethodNodeAggregationRule(uint16_t methodCategory, uint8_t ignoreCount)
        : AggregationRule(ignoreCount), methodCategory_(methodCategory) {}

    // The method-node evaluation: this rule for a method node of the category
    // with a method id and neither attachments nor exception (its method id
    // added to the key of its depth), else null (logging a warning for the
    // node without method id and for the one with attachments).
    AggregationRule* evaluate(Correlation& correlation, Aggregator& aggregator, Node* node);

    // The container already asked evaluate: the scan adds nothing.
    AggregationRule* process(Correlation&, Aggregator&, Node*, bool&) override { return nullptr; }
    int32_t getType() const override { return METHOD_NODE; }
    const char* getName() const override { return "METHODNODE"; }
    bool isApplicable(agent::AgentType) const override { return true; }
    // Adds the node's times to the aggregation node's.
    bool processContent(Correlation& correlation, SubPath& path, Node* aggregatedNode, Node* node) override;
    void aggregateAsOther(Correlation&, Node*) override {}

    uint16_t getMethodCategory() const { return methodCategory_; }

private:
    const uint16_t methodCategory_;
};

}  // namespace correlation

// The decision of the aggregator for one node (Aggregator::Result): what
// happens to the node, the rule that took it and the aggregation node it
// joins. Every node keeps its last one; a plain value, copied freely.
#pragma once

#include <cstdint>

namespace correlation {

class AggregationRule;
class Node;

struct AggregationResult {
    enum Action : uint8_t {
        Unprocessed = 0,
        // The node stays an ordinary node.
        NotAggregated = 1,
        // The node becomes the aggregation node of its key.
        StartAggregation = 2,
        // The node is merged into aggregationNode.
        Aggregating = 3,
        // Refused for aggregation; stays an ordinary node for good.
        Rejected = 4
    };

    Node* aggregationNode = nullptr;
    AggregationRule* rule = nullptr;
    uint8_t action = Unprocessed;
    // The node belongs to the overflow aggregation of its rule type at its depth.
    bool asOther = false;

    static AggregationResult of(Node* node, AggregationRule* rule, Action action, bool asOther) {
        AggregationResult result;
        result.aggregationNode = node;
        result.rule = rule;
        result.action = action;
        result.asOther = asOther;
        return result;
    }
};

}  // namespace correlation

/*
 * Walks the nodes in order and offers finished aggregation nodes to the low-contributor rule that
 * aggregated them, starting each run with empty collectors.
 */
#include "correlation/aggregation/LowContributorTask.h"

#include "correlation/Correlation.h"
#include "correlation/Node.h"
#include "correlation/aggregation/AggregationRule.h"
#include "correlation/aggregation/AggregationRuleContainer.h"
#include "correlation/aggregation/LowContributorAggregationRule.h"

namespace correlation {

bool LowContributorTask::run(Correlation& engine, std::vector<Node*>& nodes) {
    const AggregationRuleContainer& rules = engine.getAggregationRules();
    rules.resetLowContributors();
    for (Node* node : nodes) {
        if (node == nullptr || (node->getStateMarks() & Node::STATE_DONE) != 0) continue;
        if ((node->getCallMarks() & Node::CALL_FINAL) != 0) {
            // Nodes without a rule, or with one of another class, give null and are passed over.
            auto* rule = dynamic_cast<LowContributorAggregationRule*>(node->getAggregationResult().rule);
            if (rule != nullptr) static_cast<void>(rule->processLowContributingNode(node));
        }
        // Nodes after a link must not fold into a collector before it.
        if (node->getType() == Node::LinkNode) rules.resetLowContributors();
    }
    return true;
}

}  // namespace correlation

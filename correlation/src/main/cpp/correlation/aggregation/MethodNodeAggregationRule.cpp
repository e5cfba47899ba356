/*
 * Keys plain method nodes by depth and method id, then adds the times of each repeated call to the
 * aggregation node.
 */
#include "correlation/aggregation/MethodNodeAggregationRule.h"

#include "correlation/Correlation.h"
#include "correlation/Node.h"
#include "correlation/aggregation/Aggregator.h"
#include "util/Log.h"

namespace correlation {

AggregationRule* MethodNodeAggregationRule::evaluate(Correlation& correlation, Aggregator& aggregator, Node* node) {
    if (node->getType() != Node::Method || node->getMethodCategory() != methodCategory_) return nullptr;
    if (node->getMethodId() == 0) {
        KESTROVA_LOGF(correlation.getLog(), util::Log::LOG_WARNING,
                      "MethodNodeAggregationRule: Node does not contain a MethodId.");
        return nullptr;
    }
    // processContent carries over nothing but times, so an attachment or exception on a folded
    // node would be missing from the aggregation node.
    if ((node->getStateMarks() & Node::STATE_HAS_ATTACHMENTS) != 0 ||
        (node->getCallMarks() & Node::CALL_EXCEPTION) != 0) {
        KESTROVA_LOGF(correlation.getLog(), util::Log::LOG_WARNING, "MethodNodeAggregationRule: Node has attachment.");
        return nullptr;
    }
    // Two calls of method 17 at one depth both add 17 and so meet under the same key.
    aggregator.levelAt(node->getDepth()).key += static_cast<uint64_t>(node->getMethodId());
    return this;
}

bool MethodNodeAggregationRule::processContent(Correlation&, SubPath&, Node* aggregatedNode, Node* node) {
    aggregatedNode->extendTimes(node->getNetElapsedTime(), node->getNetCpuTime());
    return true;
}

}  // namespace correlation

/*
 * Keys method nodes by method id and, in a separate pass, folds those below the threshold into one
 * collector per depth.
 */
#include "correlation/aggregation/LowContributorAggregationRule.h"

#include "correlation/Node.h"
#include "correlation/aggregation/Aggregator.h"
#include "util/Preconditions.h"

namespace correlation {

AggregationRule* LowContributorAggregationRule::process(Correlation&, Aggregator& aggregator, Node* node, bool&) {
    if (node->getType() != Node::Method || node->getMethodCategory() != methodCategory_ || node->getMethodId() == 0) {
        return nullptr;
    }
    aggregator.levelAt(node->getDepth()).key += static_cast<uint64_t>(node->getMethodId());
    return this;
}

bool LowContributorAggregationRule::processContent(Correlation&, SubPath&, Node* aggregatedNode, Node* node) {
    aggregatedNode->extendTimes(node->getNetElapsedTime(), node->getNetCpuTime());
    return true;
}

bool LowContributorAggregationRule::processLowContributingNode(Node* node) {
    KESTROVA_ASSERT_TEXT(node != NULL, "node!=NULL");
    // A node exactly at the threshold is not folded.
    if (durationThreshold_ == 0 || !(node->getNetElapsedTime() < durationThreshold_)) return false;
    const uint16_t depth = node->getDepth();
    if (depth > MAXIMUM_DEPTH) return false;
    // This also shrinks the list: after depth 5, a node at depth 3 leaves four entries, so later
    // nodes at depth 4 start a new collector.
    collectors_.resize(static_cast<size_t>(depth) + 1, nullptr);
    Node*& collector = collectors_[depth];
    // A collector already written into a message can take nothing more.
    if (collector == nullptr || collector->getIndex() >= 0) {
        collector = node;
        return true;
    }
    collector->extendTimes(node->getNetElapsedTime(), node->getNetCpuTime());
    // The id changes only when a second node is folded in; a lone short node keeps its own.
    collector->setMethodId(collectedMethodId_);
    node->setStateMarks(Node::STATE_DONE);
    return true;
}

}  // namespace correlation

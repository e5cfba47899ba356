/*
 * Drives aggregation over a sub-path's node list and decides when open aggregations must end. run
 * hands each node that is ready to Node::aggregate and compares its depth with the deepest seen so
 * far; finishLevels then empties the aggregator's levels and marks their aggregation nodes final.
 * Both halves belong together: an emptied level makes the next equal node start anew, and the
 * final mark keeps the old aggregation node from being closed twice. The nodes must come in path
 * order, because depth changes are what end an aggregation.
 */
#include "correlation/aggregation/AggregationTask.h"

#include "correlation/Correlation.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/aggregation/AggregationRule.h"
#include "correlation/aggregation/AggregationStatistics.h"
#include "correlation/aggregation/Aggregator.h"
#include "correlation/detail/NodeProcessingState.h"
#include "util/Log.h"

namespace correlation {

namespace {

bool isDone(const Node& node) { return (node.getStateMarks() & Node::STATE_DONE) != 0; }

// In classic mode a closed aggregation node is written as an aggregate when it
// carries execution or prepare statistics, or an aggregation attachment (5, 80, 81).
bool becomesAggregate(Node& node) {
    const NodeAggregationStatistics* statistics = node.getAggregationStatistics();
    if (statistics != nullptr && (statistics->execution.valid || statistics->prepare.valid)) return true;
    return node.getAttachment(5) != nullptr || node.getAttachment(80) != nullptr || node.getAttachment(81) != nullptr;
}

}  // namespace

void AggregationTask::finishLevels(Correlation& engine, SubPath& path, uint16_t fromDepth, std::vector<Node*>& nodes,
                                   NodeProcessingState& state) {
    Aggregator* aggregator = path.getAggregator(engine);
    if (aggregator == nullptr) return;
    for (size_t depth = fromDepth; depth < aggregator->getLevelCount(); ++depth) {
        Aggregator::Level* level = aggregator->findLevel(static_cast<uint16_t>(depth));
        if (level != nullptr) level->clear();
    }
    const CorrelationRuntimeConfig::Settings& settings = engine.getSettings();
    util::Log* log = engine.getLog();
    const bool debug =
        engine.isDebug(CorrelationDebugLogFlags::ATTACHMENT_CREATION) && log->isEnabled(util::Log::LOG_DEBUG);
    for (Node* node : nodes) {
        if (node == nullptr || node->getDepth() < fromDepth) continue;
        // Only aggregation nodes that are neither done nor already final are closed, so repeated
        // calls over the same list leave earlier ones alone.
        if ((node->getStateMarks() & (Node::STATE_AGGREGATION_ROOT | Node::STATE_DONE)) !=
                Node::STATE_AGGREGATION_ROOT ||
            (node->getCallMarks() & Node::CALL_FINAL) != 0) {
            continue;
        }
        const AggregationResult& result = node->getAggregationResult();
        // An overflow node stands for calls with differing keys, so its rule reworks it before it
        // becomes final.
        if (result.asOther && result.rule != nullptr) {
            result.rule->aggregateAsOther(engine, node);
            if (debug) {
                log->logf(util::Log::LOG_DEBUG, "Too many Aggregations in %s: Node %s", path.toString().c_str(),
                          node->toString(engine).c_str());
            }
        }
        if (engine.isClassicLinkMode() && becomesAggregate(*node)) node->setType(Node::Aggregated);
        node->setCallMarks(Node::CALL_FINAL);
        if (debug && !state.finished && settings.enableStopAggregationBySerialization) {
            log->logf(util::Log::LOG_DEBUG, "Aggregation finished but path not ended: %s  %s", path.toString().c_str(),
                      node->toString(engine).c_str());
        }
    }
}

bool AggregationTask::run(Correlation& engine, SubPath& path, std::vector<Node*>& nodes, NodeProcessingState& state) {
    const CorrelationRuntimeConfig::Settings& settings = engine.getSettings();
    uint16_t deepest = 0;
    for (Node* node : nodes) {
        if (node == nullptr || isDone(*node)) continue;
        const uint16_t depth = node->getDepth();
        // A link node is not aggregated itself but ends the aggregations at all depths, so nodes
        // before and after it are not merged with each other.
        if (node->getType() == Node::LinkNode) {
            if (depth < deepest) finishLevels(engine, path, static_cast<uint16_t>(depth + 1), nodes, state);
            finishLevels(engine, path, 0, nodes, state);
            if (depth > deepest) deepest = depth;
            continue;
        }
        // While the path is still running, an incomplete call waits for a later pass. An
        // aggregation node has been decided already and must not go through the aggregator again.
        // Both still take part in the depth comparison below.
        const bool notNow = (!state.finished && (node->getCallMarks() & Node::CALL_COMPLETE) == 0) ||
                            (node->getStateMarks() & Node::STATE_AGGREGATION_ROOT) != 0;
        if (!notNow) {
            // Taken before aggregate runs, so the test rests on the marks the node came with.
            const bool failedStatement = (node->getCallMarks() & Node::CALL_EXCEPTION) != 0 &&
                                         (node->getStateMarks() & Node::STATE_DATABASE) != 0;
            node->aggregate(engine, path);
            if (settings.enableStopDbAggregationByExceptionOccurrence && failedStatement) {
                // Starts at the node's own depth, not one below, so that the next equal statement
                // opens a new aggregation instead of joining the one with the failure.
                finishLevels(engine, path, depth, nodes, state);
                continue;
            }
        }
        if (depth > deepest) {
            deepest = depth;
        } else if (depth < deepest) {
            // The node's own level stays open for its siblings. With depths 1, 2, 2, 1 the last
            // node closes level 2 and deeper, so children of the next call do not merge with those
            // of the previous one. deepest is never lowered, so later shallow nodes repeat this
            // call.
            finishLevels(engine, path, static_cast<uint16_t>(depth + 1), nodes, state);
        }
    }
    // With the setting off and the path unfinished, aggregations stay open and nodes of a later
    // pass can still join them.
    if (settings.enableStopAggregationBySerialization || state.finished) finishLevels(engine, path, 0, nodes, state);
    return true;
}

}  // namespace correlation

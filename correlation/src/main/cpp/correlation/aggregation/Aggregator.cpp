/*
 * Decides for one node whether it stays ordinary, starts an aggregation or joins one. State is
 * kept per call depth: the rules build a key in the node's level, and that key is looked up among
 * the aggregations open there. Counters per rule type hold back the first nodes and cap the number
 * of aggregations, after which nodes share one overflow aggregation per type. The caller must
 * clear a level when the walk leaves its depth, otherwise nodes under different parents would
 * merge.
 */
#include "correlation/aggregation/Aggregator.h"

#include <algorithm>

#include "correlation/Correlation.h"
#include "correlation/Node.h"
#include "correlation/aggregation/AggregationRuleContainer.h"
#include "util/Preconditions.h"

namespace correlation {

namespace {

const uint16_t MAXIMUM_DEPTH = 255;
const size_t MINIMUM_LEVELS = 4;

}  // namespace

void Aggregator::Level::clear() {
    key = 0;
    aggregations.clear();
    skipped.fill(0);
    started.fill(0);
}

Aggregator::Aggregator(uint16_t maxAggregations, size_t initialLevels)
    : levels_(initialLevels), maxAggregations_(maxAggregations), flags_(0xF) {}

Aggregator::Level& Aggregator::levelAt(uint16_t depth) {
    // Levels are created on first use and held by pointer, so enlarging levels_ does not move an
    // existing one.
    std::unique_ptr<Level>& level = levels_.at(depth);
    if (!level) level.reset(new Level());
    return *level;
}

void Aggregator::aggregate(Correlation& correlation, Node* node, Result& result) {
    result = Result::of(nullptr, nullptr, Result::NotAggregated, false);
    const AggregationRuleContainer& rules = correlation.getAggregationRules();
    if (!rules.hasRules() || node == nullptr) return;
    const Result stored = node->getAggregationResult();
    // A second visit overwrites the stored decision with NotAggregated. AggregationTask::run
    // therefore must not send aggregation nodes here again, as finishLevels still reads their rule
    // and asOther.
    if (stored.action != Result::Unprocessed) {
        node->setAggregationResult(result);
        return;
    }
    const uint16_t depth = node->getDepth();
    if (depth > MAXIMUM_DEPTH) {
        node->setAggregationResult(result);
        return;
    }
    // Depth 0 gives 4 levels and depth 6 gives 7; the list only grows.
    const size_t wanted = std::max<size_t>(static_cast<size_t>(depth) + 1, MINIMUM_LEVELS);
    if (levels_.size() < wanted) levels_.resize(wanted);
    Level& level = levelAt(depth);
    const uint8_t marks = node->getCallMarks();
    if ((marks & Node::CALL_EXCLUDED) != 0 || (node->getStateMarks() & Node::STATE_AGGREGATION_RELEVANT) == 0) {
        level.key = 0;
        node->setAggregationResult(result);
        return;
    }
    bool stop = false;
    AggregationRule* rule = rules.processRules(correlation, *this, node, stop);
    if (stop) {
        // The refusal is not stored: the driver marks the node done instead.
        result = Result::of(nullptr, nullptr, Result::Rejected, false);
        return;
    }
    if (rule != nullptr) {
        const int32_t type = rule->getType();
        if (!(type >= AggregationRule::FirstRule && type < AggregationRule::LastRule)) {
            util::detail::throwAssertionError("type>=AggregationRule::FirstRule && type<AggregationRule::LastRule",
                                              __PRETTY_FUNCTION__, __FILE__, __LINE__);
        }
        // With an ignore count of 2, the first two nodes the rule takes at this depth stay
        // ordinary, whatever their keys, and the third may start an aggregation.
        if (level.skipped[type] < rule->getIgnoreCount()) {
            ++level.skipped[type];
        } else {
            uint64_t key = level.key;
            bool asOther = false;
            bool start = false;
            if (Level::Entry* found = level.aggregations.find(key)) {
                result = Result::of(found->node, rule, Result::Aggregating, false);
            } else if (level.started[type] < maxAggregations_) {
                start = true;
            } else {
                // The rule type serves as the overflow key. With a limit of 2, keys A and B start
                // their own aggregations, C starts the overflow one and D joins it, while further
                // nodes with key A still join A.
                key = static_cast<uint64_t>(type);
                asOther = true;
                if (Level::Entry* other = level.aggregations.find(key)) {
                    result = Result::of(other->node, rule, Result::Aggregating, true);
                } else {
                    start = true;
                }
            }
            if (start) {
                // A refusal leaves the map and the counter untouched, so it uses up none of the
                // limit.
                if (rule->canStartAggregation(node)) {
                    level.aggregations.insert(key)->node = node;
                    ++level.started[type];
                    result = Result::of(nullptr, rule, Result::StartAggregation, asOther);
                } else {
                    result = Result::of(nullptr, nullptr, Result::Rejected, false);
                }
            }
        }
    }
    // Rules add to the key, so it must be 0 again before the next node at this depth.
    level.key = 0;
    node->setAggregationResult(result);
}

}  // namespace correlation

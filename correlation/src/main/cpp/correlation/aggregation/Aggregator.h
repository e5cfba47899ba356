// The node aggregator of one sub-path: per call depth, the aggregation nodes
// started so far by key, and for each node the decision whether it stays,
// starts an aggregation or joins one (aggregate). Owned by its sub-path and
// used only by the thread that processes that sub-path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/noncopyable.hpp>

#include "correlation/aggregation/AggregationResult.h"
#include "correlation/aggregation/AggregationRule.h"
#include "util/RobinHoodMap.h"

namespace correlation {

class Correlation;
class Node;

class Aggregator : private boost::noncopyable {
public:
    typedef AggregationResult Result;

    // The aggregations of one call depth.
    struct Level {
        struct Entry {
            uint64_t key;
            Node* node;
        };
        // The key under construction: the sum of the taking rule's parts.
        uint64_t key = 0;
        util::RobinHood::Map<uint64_t, Entry> aggregations;
        // Per rule type: nodes left alone for the rule's ignore count, aggregations started.
        std::array<uint16_t, AggregationRule::LastRule> skipped{};
        std::array<uint16_t, AggregationRule::LastRule> started{};

        // Back to empty (the map keeps its storage).
        void clear();
    };

    // The low four bits of the flags are set.
    Aggregator(uint16_t maxAggregations, size_t initialLevels);

    // Decides for node; the result goes to result and into the node. Throws
    // util::AssertionErrorException for a rule type out of range,
    // std::overflow_error or std::bad_alloc from the level map (the node's
    // stored result then stays).
    void aggregate(Correlation& correlation, Node* node, Result& result);

    // The level of a depth, created when missing. Requires: the levels cover
    // the depth (aggregate extends them before the rules run).
    Level& levelAt(uint16_t depth);
    // The level of a depth, or null when it does not exist.
    Level* findLevel(uint16_t depth) const { return depth < levels_.size() ? levels_[depth].get() : nullptr; }
    size_t getLevelCount() const { return levels_.size(); }
    uint16_t getMaxAggregations() const { return maxAggregations_; }
    uint32_t getFlags() const { return flags_; }
    void setFlags(uint32_t flags) { flags_ = flags; }

private:
    std::vector<std::unique_ptr<Level>> levels_;
    const uint16_t maxAggregations_;
    uint32_t flags_;
};

}  // namespace correlation

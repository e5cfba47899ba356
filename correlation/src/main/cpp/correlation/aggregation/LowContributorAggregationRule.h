// The rule that folds nodes shorter than a threshold into one collecting node
// per call depth, which then stands for all of them under one method id.
// Equal calls of its method category first aggregate like method nodes; the
// low-contributor pass then hands their closed aggregation nodes to
// processLowContributingNode. The collectors hold node pointers only during
// one pass. Made and kept by the agent that registers it; runs on the thread
// that processes sub-paths, one sub-path at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "correlation/Types.h"
#include "correlation/aggregation/AggregationRule.h"

namespace correlation {

class LowContributorAggregationRule : public AggregationRule {
public:
    static constexpr uint16_t MAXIMUM_DEPTH = 256;

    // durationThreshold in nanoseconds; 0 switches the folding off.
    LowContributorAggregationRule(uint16_t methodCategory, int64_t durationThreshold, MethodId collectedMethodId,
                                  uint8_t ignoreCount)
        : AggregationRule(ignoreCount),
          methodCategory_(methodCategory),
          durationThreshold_(durationThreshold),
          collectedMethodId_(collectedMethodId) {}

    // true when the node became the collector of its depth or was folded
    // into it. Throws util::AssertionErrorException "node!=NULL".
    bool processLowContributingNode(Node* node);
    void reset() { collectors_.clear(); }

    // Method nodes of the category with a method id: the method id is the key part.
    AggregationRule* process(Correlation& correlation, Aggregator& aggregator, Node* node, bool& stop) override;
    int32_t getType() const override { return LOW_CONTRIBUTOR; }
    const char* getName() const override { return "LOWCONTRIBUTOR"; }
    bool isApplicable(agent::AgentType) const override { return true; }
    bool processContent(Correlation& correlation, SubPath& path, Node* aggregatedNode, Node* node) override;
    void aggregateAsOther(Correlation&, Node*) override {}

    uint16_t getMethodCategory() const { return methodCategory_; }
    size_t getCollectorLevels() const { return collectors_.size(); }

private:
    const uint16_t methodCategory_;
    std::vector<Node*> collectors_;
    const int64_t durationThreshold_;
    const MethodId collectedMethodId_;
};

}  // namespace correlation

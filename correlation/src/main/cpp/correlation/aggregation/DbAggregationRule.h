// The rule that folds repeated database calls (the same statement on the
// same pool at one call depth) into one aggregation node: it keys a node by
// its pool and statement attachments, and merges each folded call's counts,
// durations, rows, bind values, first exception and samples into the
// aggregation node. Made and kept by the agent that registers it; runs on
// the thread that processes sub-paths.
#pragma once

#include <cstdint>
#include <string>

#include "correlation/aggregation/AggregationRule.h"
#include "util/OccurrenceThrottle.h"

namespace correlation {

class AggregationAttachmentBase;
class SQLAttachment;

class DbAggregationRule : public AggregationRule {
public:
    static constexpr int64_t BIND_VALUE_LIMIT_LOG_INTERVAL_MS = 1800000;

    // Requires: name is not null.
    DbAggregationRule(const char* name, agent::AgentType agentType, int32_t mechanism, bool requireAggregatorFlag,
                      uint8_t ignoreCount);

    AggregationRule* process(Correlation& correlation, Aggregator& aggregator, Node* node, bool& stop) override;
    int32_t getType() const override { return DATABASE; }
    const char* getName() const override { return name_.c_str(); }
    // The node holds a pool attachment.
    bool hasIntermediateState(Node* node) const override;
    bool isApplicable(agent::AgentType type) const override { return type == agentType_; }
    // A batch addition never starts an aggregation.
    bool canStartAggregation(Node* node) override;
    // Sets the service types of the starting node and counts it into its
    // statistics. Throws util::AssertionErrorException "node!=NULL".
    bool processInitialContent(Correlation& correlation, SubPath& path, Node* node) override;
    bool hasInitialContent() const override { return true; }
    // Throws util::AssertionErrorException "node!=NULL" / "aggregatedNode!=NULL",
    // correlation::PoolShortageException when an aggregation attachment cannot be made.
    bool processContent(Correlation& correlation, SubPath& path, Node* aggregatedNode, Node* node) override;
    void aggregateAsOther(Correlation& correlation, Node* node) override;

    bool isMechanism(int32_t mechanism) const { return mechanism == mechanism_; }
    static bool isEnabledFor(const Aggregator& aggregator);

private:
    void mergeBindValues(Correlation& correlation, SQLAttachment& target, SQLAttachment& source);

    const std::string name_;
    const agent::AgentType agentType_;
    const int32_t mechanism_;
    const bool requireAggregatorFlag_;
    util::OccurrenceThrottle bindValueLimitLog_;
};

}  // namespace correlation

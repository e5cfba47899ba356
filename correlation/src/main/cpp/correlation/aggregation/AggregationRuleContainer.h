// The aggregation rules registered with the correlation engine, at most one
// per rule type, in registration order, with direct references to the
// low-contributor and method-node rules. Does not own the rules. Filled while
// the agent sets up, before any sub-path is processed; read without a lock
// afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include <boost/noncopyable.hpp>

#include "agent/AgentType.h"

namespace correlation {

class AggregationRule;
class Aggregator;
class Correlation;
class LowContributorAggregationRule;
class MethodNodeAggregationRule;
class Node;

class AggregationRuleContainer : private boost::noncopyable {
public:
    AggregationRuleContainer() : lowContributorRule_(nullptr), methodNodeRule_(nullptr), hasRules_(false) {}
    virtual ~AggregationRuleContainer() = default;

    // false (nothing changes) when the rule does not serve the agent type; a
    // rule of a registered type replaces that one in its place. Throws
    // util::AssertionErrorException "aggregationRule!=NULL".
    [[nodiscard]] bool registerRule(agent::AgentType type, AggregationRule* aggregationRule);
    // The rule that takes the node (the method-node rule first), or null.
    // Throws util::AssertionErrorException "node!=NULL".
    AggregationRule* processRules(Correlation& correlation, Aggregator& aggregator, Node* node, bool& stop) const;
    // Throws util::AssertionErrorException "node!=NULL".
    bool hasIntermediateState(Node* node) const;
    // Whether nodes of the method category aggregate (with excludeLowContributors,
    // only by the method-node rule).
    bool isAggregatedCategory(uint16_t methodCategory, bool excludeLowContributors) const;
    void resetLowContributors() const;

    bool hasRules() const { return hasRules_; }
    const std::vector<AggregationRule*>& getRules() const { return rules_; }
    LowContributorAggregationRule* getLowContributorRule() const { return lowContributorRule_; }
    MethodNodeAggregationRule* getMethodNodeRule() const { return methodNodeRule_; }

private:
    std::vector<AggregationRule*> rules_;
    LowContributorAggregationRule* lowContributorRule_;
    MethodNodeAggregationRule* methodNodeRule_;
    bool hasRules_;
};

}  // namespace correlation

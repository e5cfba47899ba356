/*
 * Keeps the registered rules in one list and asks them in turn which one takes a node. The
 * method-node and low-contributor rules stand in that list too and are also held by typed
 * pointers, because they offer calls the base class lacks. Rules must be registered before nodes
 * are processed, as nothing here locks.
 */
#include "correlation/aggregation/AggregationRuleContainer.h"

#include "correlation/aggregation/AggregationRule.h"
#include "correlation/aggregation/LowContributorAggregationRule.h"
#include "correlation/aggregation/MethodNodeAggregationRule.h"
#include "util/Preconditions.h"

namespace correlation {

bool AggregationRuleContainer::registerRule(agent::AgentType type, AggregationRule* aggregationRule) {
    KESTROVA_ASSERT_TEXT(aggregationRule != NULL, "aggregationRule!=NULL");
    if (!aggregationRule->isApplicable(type)) return false;
    const int32_t ruleType = aggregationRule->getType();
    // The cast rests on getType alone, so a rule that reports this type must be of this class.
    if (ruleType == AggregationRule::LOW_CONTRIBUTOR) {
        lowContributorRule_ = static_cast<LowContributorAggregationRule*>(aggregationRule);
        hasRules_ = true;
    } else if (ruleType == AggregationRule::METHOD_NODE) {
        methodNodeRule_ = static_cast<MethodNodeAggregationRule*>(aggregationRule);
        hasRules_ = true;
    }
    // Replacing in place keeps the order in which processRules asks the rules, and with it which
    // rule wins when several would take a node.
    for (AggregationRule*& registered : rules_) {
        if (registered->getType() == ruleType) {
            registered = aggregationRule;
            return true;
        }
    }
    rules_.push_back(aggregationRule);
    hasRules_ = true;
    return true;
}

AggregationRule* AggregationRuleContainer::processRules(Correlation& correlation, Aggregator& aggregator, Node* node,
                                                        bool& stop) const {
    KESTROVA_ASSERT_TEXT(node != NULL, "node!=NULL");
    stop = false;
    if (methodNodeRule_ != nullptr) {
        if (AggregationRule* taken = methodNodeRule_->evaluate(correlation, aggregator, node)) return taken;
    }
    // A rule that sets stop but returns null does not end the loop. Aggregator::aggregate looks at
    // stop before the returned rule, so a refusal still set on return outweighs a later taker.
    for (AggregationRule* rule : rules_) {
        if (AggregationRule* taken = rule->process(correlation, aggregator, node, stop)) return taken;
    }
    return nullptr;
}

bool AggregationRuleContainer::hasIntermediateState(Node* node) const {
    KESTROVA_ASSERT_TEXT(node != NULL, "node!=NULL");
    for (AggregationRule* rule : rules_) {
        if (rule->hasIntermediateState(node)) return true;
    }
    return false;
}

bool AggregationRuleContainer::isAggregatedCategory(uint16_t methodCategory, bool excludeLowContributors) const {
    if (methodNodeRule_ != nullptr && methodNodeRule_->getMethodCategory() == methodCategory) return true;
    return lowContributorRule_ != nullptr && !excludeLowContributors &&
           lowContributorRule_->getMethodCategory() == methodCategory;
}

void AggregationRuleContainer::resetLowContributors() const {
    if (lowContributorRule_ != nullptr) lowContributorRule_->reset();
}

}  // namespace correlation

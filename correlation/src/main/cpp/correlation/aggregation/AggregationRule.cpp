/*
 * Default answers for rules that keep no intermediate state, refuse no node and need no initial
 * content.
 */
#include "correlation/aggregation/AggregationRule.h"

namespace correlation {

bool AggregationRule::hasIntermediateState(Node*) const { return false; }

bool AggregationRule::canStartAggregation(Node*) { return true; }

bool AggregationRule::processInitialContent(Correlation&, SubPath&, Node*) { return true; }

}  // namespace correlation

// The aggregating pass of sub-path processing: walks the nodes in path order,
// has each decided and merged by its sub-path's aggregator, and closes the
// aggregations of a call depth when the walk leaves that depth, crosses a
// link node, meets a failed database call, or ends. Stateless; one per
// engine, run by the sub-path sender thread, one sub-path at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace correlation {

class Correlation;
class Node;
class SubPath;
struct NodeProcessingState;

class AggregationTask {
public:
    // Always true; errors of the aggregator or a rule pass through.
    bool run(Correlation& engine, SubPath& path, std::vector<Node*>& nodes, NodeProcessingState& state);
    // Closes every aggregation at fromDepth or deeper: the aggregator's levels
    // there are emptied and each open aggregation node of the list is finished.
    void finishLevels(Correlation& engine, SubPath& path, uint16_t fromDepth, std::vector<Node*>& nodes,
                      NodeProcessingState& state);
};

}  // namespace correlation

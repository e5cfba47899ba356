// The last step of processing a sub-path: gives memory back. An ended
// sub-path releases its whole content unless another thread still uses it;
// of a running one, the nodes aggregation has settled and nobody pins go back
// to the node pool. Stateless; one per engine, run by the sub-path sender.
#pragma once

#include <vector>

namespace correlation {

class Correlation;
class Node;
class SubPath;
struct NodeProcessingState;

class DeletionTask {
public:
    // Freed nodes are set to null in the list. Always true.
    bool run(Correlation& engine, SubPath* path, std::vector<Node*>& nodes, const NodeProcessingState& state);
};

}  // namespace correlation

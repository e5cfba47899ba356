// The processing pass that maps each statement of a sub-path to its
// normalised aggregation form before aggregation and writing. Stateless; one
// per engine, run by the sub-path sender thread.
#pragma once

#include <vector>

namespace correlation {

class Correlation;
class Node;
struct NodeProcessingState;

class SqlNormalizationTask {
public:
    // Always true.
    bool run(Correlation& engine, std::vector<Node*>& nodes, NodeProcessingState& state);
};

}  // namespace correlation

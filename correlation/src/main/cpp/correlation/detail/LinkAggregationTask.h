// The processing slot for aggregating link nodes. Nothing in this agent asks
// for it (the processing state's linkAggregation stays clear), so it changes
// nothing. Stateless; one per engine.
#pragma once

#include <vector>

namespace correlation {

class Correlation;
class Node;

class LinkAggregationTask {
public:
    bool run(Correlation&, std::vector<Node*>&) { return true; }
};

}  // namespace correlation

// The low-contributor pass of sub-path processing: hands the closed
// aggregation nodes of the low-contributor rule to that rule, depth by depth,
// never across a link node. Stateless; one per engine, run by the sub-path
// sender thread.
#pragma once

#include <vector>

namespace correlation {

class Correlation;
class Node;

class LowContributorTask {
public:
    // Always true.
    bool run(Correlation& engine, std::vector<Node*>& nodes);
};

}  // namespace correlation

// The state of one processing of one sub-path: whether the sub-path has
// ended (its last message: all nodes collected), the current node at
// collection time, and what the processing passes are asked to do. Made by
// the engine's sender for each sub-path it processes; lives on the sending
// thread's stack.
#pragma once

#include <cstdint>

namespace correlation {

class Correlation;
class Node;
class SubPath;

struct NodeProcessingState {
    NodeProcessingState()
        : subPathStamp(0),
          preprocessing(false),
          finished(false),
          hostnameProcessing(false),
          linkAggregation(false),
          currentNode(nullptr) {}

    // Sets the fields for a processing of the sub-path; finished is refreshed
    // when the node list is collected.
    static void init(NodeProcessingState& state, Correlation& engine, SubPath& path, bool preprocessing);

    uint64_t subPathStamp;
    bool preprocessing;
    bool finished;
    // The requested-host-name rule of the attachment pass applies.
    bool hostnameProcessing;
    // Asks for the link-aggregation pass; nothing sets it in this agent.
    bool linkAggregation;
    Node* currentNode;
};

}  // namespace correlation

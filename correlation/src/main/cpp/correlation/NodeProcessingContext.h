// What the preparation of one sub-path message hands on to its encoding: the
// final flag (the sub-path has ended and all its nodes are collected, so this
// is its last message) and the current node at collection time. Lives on the
// sending thread's stack for one sub-path.
#pragma once

namespace correlation {

class Node;

struct NodeProcessingContext {
    NodeProcessingContext() : final(false), currentNode(nullptr) {}

    bool final;
    Node* currentNode;
};

}  // namespace correlation

// The context in which the node writer lets an attachment write itself: the
// engine, the sub-path and node being written, the node message's encoder and
// whether the node has ended. Built by the node writer for one node message;
// used on the thread that writes it.
#pragma once

#include <string>

#include "protostream/ProtobufMessageEncoder.h"

namespace correlation {

class Correlation;
class Node;
class SubPath;

struct NodeMessageEncoder {
    Correlation* correlation;
    SubPath* subPath;
    Node* node;
    // The node message; an attachment opens its sub-message in it.
    protostream::ProtobufMessageEncoder* nodeMessage;
    // The node being written has ended (response parts and final fields go out).
    bool finished;
    // The path log of the node being written; null when none is kept.
    std::string* pathLog;
};

}  // namespace correlation

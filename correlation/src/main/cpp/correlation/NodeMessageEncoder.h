// The context of writing one node message: the engine, the sub-path, the
// node, the protostream encoder of the node message, the send context of the
// message, the node's debug text (null unless path debugging is on) and
// whether the node was complete when it was collected. Attachments and links
// write their fields through it. Lives on the sending thread's stack while
// one node is written.
#pragma once

#include <string>

namespace agent {
namespace communication {
class SendContext;
}  // namespace communication
}  // namespace agent

namespace protostream {
namespace protocols {
namespace messages {
class NodeMessageEncoder;
}  // namespace messages
}  // namespace protocols
}  // namespace protostream

namespace correlation {

class Correlation;
class Node;
class SubPath;

struct NodeMessageEncoder {
    Correlation& engine;
    SubPath& path;
    Node& node;
    protostream::protocols::messages::NodeMessageEncoder& encoder;
    agent::communication::SendContext& sendContext;
    std::string* debugText;
    bool complete;
};

}  // namespace correlation

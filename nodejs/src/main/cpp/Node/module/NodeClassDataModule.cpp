#include "Node/module/NodeClassDataModule.h"

#include "Node/NodeAgent.h"

namespace Node {
namespace module {

void NodeClassDataModule::init(NodeAgent& agent) { agent_ = &agent; }

}  // namespace module
}  // namespace Node

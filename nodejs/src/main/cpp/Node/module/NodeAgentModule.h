// The base of the Node agent's own modules: an agent module typed on the Node
// agent. Owned by the Node agent, called like any module.
#pragma once

#include "agent/module/AgentModule.h"

namespace Node {

class NodeAgent;

namespace module {

class NodeAgentModule : public agent::module::AgentModule<NodeAgent> {};

}  // namespace module
}  // namespace Node

// The base of every agent module: the agent initialises the registered
// modules in registration order and shuts them down in the same order.
// Modules are owned by the agent's private state; initialize and shutdown run
// on the host's thread.
#pragma once

#include <string>

namespace agent {

class Agent;

namespace module {

class Module {
public:
    virtual ~Module() = default;
    virtual std::string getName() const = 0;
    virtual void initialize(Agent& agent) = 0;
    virtual void shutdown(Agent& agent, bool forkedChild) = 0;
};

}  // namespace module
}  // namespace agent

// The base of every agent module. The agent initialises its registered modules
// in registration order (DEFAULT and COMPANION processes only) and shuts them
// all down in the same order; exceptions of a module are logged, never passed
// on. The object that creates a module owns it; the agent's list only points
// to it. initialize and shutdown run on the thread that initialises or shuts
// down the agent.
#pragma once

#include <string>

namespace agent {

class Agent;

namespace module {

class Module {
public:
    virtual ~Module() = default;
    // The demangled name of the dynamic type, "(anonymous namespace)" included.
    virtual std::string getName() const;
    virtual void initialize(Agent& agent) = 0;
    // Runs also for a module whose initialize never ran (MASTER and WORKER
    // processes); forkedChild: the inherited copy in a forked child.
    virtual void shutdown(Agent& agent, bool forkedChild);
};

}  // namespace module
}  // namespace agent

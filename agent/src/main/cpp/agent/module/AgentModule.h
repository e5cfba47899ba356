// A module written against a concrete agent type T (the technology agent that
// registers it): the agent hands every module of this kind a T, so the typed
// operations take it without a check. Owned and called like any Module.
#pragma once

#include "agent/module/Module.h"

namespace agent {
namespace module {

template <class T>
class AgentModule : public Module {
public:
    virtual void init(T& agent) = 0;
    virtual void shutdown(T& agent, bool forkedChild) {
        static_cast<void>(agent);
        static_cast<void>(forkedChild);
    }

    // Requires: agent is a T.
    void initialize(Agent& agent) override { init(static_cast<T&>(agent)); }
    void shutdown(Agent& agent, bool forkedChild) override { shutdown(static_cast<T&>(agent), forkedChild); }
};

}  // namespace module
}  // namespace agent

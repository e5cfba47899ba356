// The agent state of a single process: the four flags in the object. Owned by
// the agent's private state; any thread.
#pragma once

#include <cstdint>

#include "agent/StateFlags.h"

namespace agent {

class DefaultAgentState : public StateFlags {
public:
    DefaultAgentState() { attach(flags_); }
    DefaultAgentState(const DefaultAgentState&) = delete;
    DefaultAgentState& operator=(const DefaultAgentState&) = delete;

private:
    std::uint8_t flags_[4] = {};
};

}  // namespace agent

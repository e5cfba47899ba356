/*
 * Picks, for each of three state holders, the shared-memory or the process-local class behind a
 * common interface, and hands the new object to the caller as its owner. The flags are read at
 * each call, so they must be set before it.
 */
#include "agent/AgentSettings.h"

#include "agent/DefaultAgentState.h"
#include "agent/DefaultClusterRuntimeInfoContainer.h"
#include "agent/DefaultClusterTimeContainer.h"
#include "agent/multiprocess/SharedAgentState.h"
#include "agent/multiprocess/SharedClusterRuntimeInfoContainer.h"
#include "agent/multiprocess/SharedClusterTimeContainer.h"

namespace agent {

std::unique_ptr<IAgentState> AgentSettings::createAgentState() const {
    if (multiProcess) return std::make_unique<multiprocess::SharedAgentState>();
    return std::make_unique<DefaultAgentState>();
}

std::unique_ptr<IClusterTimeContainer> AgentSettings::createClusterTimeContainer() const {
    // With forkableLog alone, only cluster time is shared; agent state and runtime info stay
    // process-local.
    if (forkableLog || multiProcess) return std::make_unique<multiprocess::SharedClusterTimeContainer>();
    return std::make_unique<DefaultClusterTimeContainer>();
}

std::unique_ptr<IClusterRuntimeInfoContainer> AgentSettings::createClusterRuntimeInfoContainer() const {
    if (multiProcess) return std::make_unique<multiprocess::SharedClusterRuntimeInfoContainer>();
    return std::make_unique<DefaultClusterRuntimeInfoContainer>();
}

}  // namespace agent

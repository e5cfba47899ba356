// The start-up settings that the concrete agent hands to the agent
// constructor, and the choice they make between process-local and
// shared-memory variants of the agent state, the cluster time and the cluster
// runtime info. A plain record, copied into the agent's private state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace agent {

class IAgentState;
class IClusterRuntimeInfoContainer;
class IClusterTimeContainer;

struct AgentSettings {
    // Option byte 0: install the process-wide fork handlers with the first agent.
    bool installForkHandlers = false;
    // Option byte 1: compute the process-group id at construction.
    bool computeProcessGroupId = false;
    // Option byte 2: the forkable log, and cluster time in shared memory.
    bool forkableLog = false;
    // Option byte 3: multi-process operation (shared agent state, cluster
    // time and cluster runtime info; the multi-process handler starts).
    bool multiProcess = false;
    // Option bytes 4 to 7, read by the path agent and the multi-process handler.
    // The path agent deletes its correlation engine at shutdown (else it only
    // lets go of it, for threads that may still trace).
    bool deleteCorrelationOnShutdown = false;
    // The worker sends its process's CPU times to the companion.
    bool workerProcessMetrics = false;
    // The default of the correlation engine's sub-path dropping switch.
    bool subPathDroppingDefault = false;
    // Handed to the correlation engine's start-up configuration.
    bool correlationStartupSwitch = false;
    // Which optional parts of the server's configuration the agent keeps (the
    // creation flags of configuration::ConfigFromServer; the Node.js agent
    // keeps all of them, 0x3b).
    std::uint32_t configurationPartFlags = 0;
    // Sent as technologyVersion in the identification; may be empty.
    std::string technologyVersion;
    // Kept with the rest; nothing reads it.
    bool lastOption = false;

    // Throw util::AprException when shared memory cannot be created.
    std::unique_ptr<IAgentState> createAgentState() const;
    std::unique_ptr<IClusterTimeContainer> createClusterTimeContainer() const;
    std::unique_ptr<IClusterRuntimeInfoContainer> createClusterRuntimeInfoContainer() const;
};

}  // namespace agent

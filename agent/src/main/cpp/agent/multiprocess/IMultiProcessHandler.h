// The multi-process handler of a clustered application as the agent core and
// the cluster transport see it: its lifecycle, the runtime configuration it
// publishes to the workers, and the log, debug switches and process-type text
// of its lines. Implemented by the path agent's handler, owned by the path
// agent; the lifecycle runs on the host's thread, the accessors on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace util {
class AgentLog;
}

namespace agent {
namespace multiprocess {

class IMultiProcessHandler {
public:
    virtual ~IMultiProcessHandler() = default;

    // Creates the shared state and forks the companion. Throws
    // util::AprException when shared memory cannot be made and
    // util::BaseException "Unable to fork" or "Creating a pipe failed".
    [[nodiscard]] virtual bool initialize() = 0;
    // In the companion: wires the command receivers and starts the receiver thread.
    [[nodiscard]] virtual bool initializeCompanion() = 0;
    // In the companion: parks the calling thread until the companion is to
    // end, then true; false at once in every other process.
    virtual bool runCompanionIdle() = 0;
    // Stops the companion's receiver thread; never throws.
    virtual void shutdown() = 0;
    // Hands the runtime configuration to the other processes of the cluster;
    // false when the text does not fit.
    [[nodiscard]] virtual bool publishRuntimeConfiguration(std::int64_t revision, const char* text,
                                                           std::size_t length) = 0;
    // In the creating process: whether the companion became idle within the
    // time. Throws util::BaseException "Companion died or not started.".
    [[nodiscard]] virtual bool waitForCompanionInitialization(int timeoutMillis) = 0;

    virtual util::AgentLog* getLog() = 0;
    // "debugLogCompanionWorkerCommunicationNative": socket and dispatch lines.
    virtual bool isCommunicationLogged() const = 0;
    // "debugLogCompanionWorkerNative": fork, set-up, idle and command lines.
    virtual bool isWorkerLogged() const = 0;
    // "debugLogCompanionWorkerLifecycleNative": shutdown and worker start lines.
    virtual bool isLifecycleLogged() const = 0;
    // "pid(%d) processType(%s)" of the calling process.
    virtual std::string processTypeText() const = 0;
};

}  // namespace multiprocess
}  // namespace agent

// The deployed sensors of a cluster MASTER or WORKER: each method not
// forwarded yet goes with its sensor names to the companion as command 6; a
// local record remembers the methods forwarded. Owned by the multi-process
// handler; any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "agent/multiprocess/ICommandSender.h"
#include "instrumentation/core/DeployedSensors.h"
#include "instrumentation/core/IDeployedSensors.h"
#include "util/AtomicOccurrenceThrottle.h"

namespace agent {
namespace multiprocess {

class IMultiProcessHandler;

class WorkerProxyDeployedSensors : public instrumentation::core::IDeployedSensors, public ICommandSender {
public:
    explicit WorkerProxyDeployedSensors(IMultiProcessHandler* handler);
    ~WorkerProxyDeployedSensors() override;

    // ICommandSender: null stops forwarding (registrations are then ignored).
    void setCommandQueue(WorkerEventQueue* queue) override { queue_.store(queue, std::memory_order_release); }

    // Forwards a method id not forwarded before; a registration the queue
    // refuses is tried again at the method's next registration.
    void registerInstrumentedMethod(std::uint64_t methodId, const std::set<std::string>& sensorNames) override;
    // Whether the method was forwarded (or dropped after queueing stopped).
    bool containsMethod(std::uint64_t methodId) { return cache_.containsMethod(methodId); }

private:
    IMultiProcessHandler* handler_;
    std::atomic<WorkerEventQueue*> queue_;
    instrumentation::core::DeployedSensors cache_;
    util::AtomicOccurrenceThrottle failureThrottle_;
};

}  // namespace multiprocess
}  // namespace agent

/*
 * Forwards a method's sensor names to the companion and keeps a local record of what went out.
 * registerInstrumentedMethod looks the id up in that record, queues a command for a new one and
 * writes the record when the queue accepts it. Without a queue it does nothing, so the method
 * still counts as new once a queue is attached.
 */
#include "agent/multiprocess/WorkerProxyDeployedSensors.h"

#include <exception>

#include "agent/multiprocess/CmdRegisterInstrumentedMethod.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "agent/multiprocess/WorkerDebug.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "util/AgentLog.h"

namespace agent {
namespace multiprocess {

WorkerProxyDeployedSensors::WorkerProxyDeployedSensors(IMultiProcessHandler* handler)
    : handler_(handler), queue_(nullptr), failureThrottle_(QUEUE_REFUSAL_WARNING_INTERVAL_MILLIS) {}

WorkerProxyDeployedSensors::~WorkerProxyDeployedSensors() = default;

void WorkerProxyDeployedSensors::registerInstrumentedMethod(std::uint64_t methodId,
                                                            const std::set<std::string>& sensorNames) {
    WorkerEventQueue* queue = queue_.load(std::memory_order_acquire);
    if (queue == nullptr) return;
    // The id alone decides: other sensor names given later for a recorded method are not
    // forwarded.
    if (cache_.containsMethod(methodId)) {
        if (isWorkerDebugOn(handler_)) {
            workerDebug(handler_, "WorkerProxyDeployedSensors: Already cached (not sending) Method(Mid=%lx) %s",
                        static_cast<unsigned long>(methodId), handler_->processTypeText().c_str());
        }
        return;
    }
    std::unique_ptr<WorkerEventBase> event(new CmdRegisterInstrumentedMethod::Event(handler_, methodId, sensorNames));
    // Recording has to come second: recorded first, a refused method would pass for forwarded and
    // not be tried again.
    if (enqueueOrCountRefusal(*queue, event, failureThrottle_, handler_, "WorkerProxyDeployedSensors",
                              "CmdRegisterInstrumentedMethod")) {
        try {
            cache_.registerInstrumentedMethod(methodId, sensorNames);
        } catch (const std::exception&) {
            // The local name store is full: the method stays unrecorded and is
            // forwarded again at its next registration, which the companion ignores.
        }
    }
}

}  // namespace multiprocess
}  // namespace agent

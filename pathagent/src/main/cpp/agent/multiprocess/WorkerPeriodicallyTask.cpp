#include "agent/multiprocess/WorkerPeriodicallyTask.h"

#include "agent/AgentSettings.h"
#include "agent/PathAgent.h"
#include "agent/multiprocess/WorkerEventQueue.h"

namespace agent {
namespace multiprocess {

void WorkerPeriodicallyTask::poll(std::int64_t nowMicros) {
    if (pathAgent_ != nullptr) static_cast<void>(pathAgent_->updateRuntimeConfiguration(false));
    if (pathAgent_ != nullptr && pathAgent_->getAgentSettings().workerProcessMetrics &&
        nowMicros - lastMetrics_ > METRICS_INTERVAL_MICROS) {
        lastMetrics_ = nowMicros;
        if (queue_ != nullptr && metricsCommandFactory_) {
            std::unique_ptr<WorkerEventBase> command = metricsCommandFactory_();
            // A full queue drops the sample: the next follows a second later.
            if (command) static_cast<void>(queue_->enqueue(command));
        }
    }
    // The only place where a tracing process writes its commands to the socket.
    if (queue_ != nullptr) queue_->flush();
}

}  // namespace multiprocess
}  // namespace agent

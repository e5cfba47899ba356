#include "agent/multiprocess/WorkerPeriodicallyTask.h"

#include <memory>
#include <utility>

#include "agent/AgentSettings.h"
#include "agent/PathAgent.h"
#include "agent/multiprocess/CmdSendMetrics.h"
#include "agent/multiprocess/WorkerEventQueue.h"

namespace agent {
namespace multiprocess {

void WorkerPeriodicallyTask::poll(std::int64_t nowMicros) {
    if (pathAgent_ != nullptr) static_cast<void>(pathAgent_->updateRuntimeConfiguration(false));
    if (pathAgent_ != nullptr && pathAgent_->getAgentSettings().workerProcessMetrics &&
        nowMicros - lastMetrics_ > METRICS_INTERVAL_MICROS) {
        lastMetrics_ = nowMicros;
        if (queue_ != nullptr) {
            std::unique_ptr<CmdSendMetrics::Event> event(new CmdSendMetrics::Event());
            event->reset();
            event->collect(pathAgent_->getOsApi());
            event->setHandler(handler_);
            std::unique_ptr<WorkerEventBase> command(std::move(event));
            // A full queue drops the sample: the times are cumulative, the next follows a second later.
            static_cast<void>(queue_->enqueue(command));
        }
    }
    // The only place where a tracing process writes its commands to the socket.
    if (queue_ != nullptr) queue_->flush();
}

}  // namespace multiprocess
}  // namespace agent

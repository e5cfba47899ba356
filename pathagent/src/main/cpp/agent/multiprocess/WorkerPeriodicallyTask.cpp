/*
 * Brings a worker in step with its companion: a poll first updates the runtime configuration, then
 * may queue a metrics sample, and flushes the queue last, so a sample the queue accepted is part
 * of the same poll's flush. finish runs one more such poll, then empties the queue and logs what
 * was left. A null target skips the steps that need it.
 */
#include "agent/multiprocess/WorkerPeriodicallyTask.h"

#include <deque>
#include <memory>
#include <utility>

#include "agent/AgentSettings.h"
#include "agent/PathAgent.h"
#include "agent/multiprocess/CmdSendMetrics.h"
#include "agent/multiprocess/CmdSendSubPath.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "util/AgentLog.h"

namespace agent {
namespace multiprocess {

void WorkerPeriodicallyTask::poll(std::int64_t nowMicros) {
    if (pathAgent_ != nullptr) static_cast<void>(pathAgent_->updateRuntimeConfiguration(false));
    // The gap must exceed the interval: after a sample at 5000000, a poll at 6000000 makes none
    // and one at 6000001 does.
    if (pathAgent_ != nullptr && pathAgent_->getAgentSettings().workerProcessMetrics &&
        nowMicros - lastMetrics_ > METRICS_INTERVAL_MICROS) {
        // Moves on even when no queue is set or the queue refuses the sample, so a lost sample is
        // not retried in the next poll.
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

void WorkerPeriodicallyTask::finish(std::int64_t nowMicros) {
    poll(nowMicros);
    if (queue_ == nullptr) return;
    // Ownership passes to this local deque, so the leftover commands are destroyed when finish
    // returns.
    const std::deque<std::unique_ptr<WorkerEventBase>> unsent = queue_->takeWaiting();
    if (unsent.empty()) return;
    std::size_t subPaths = 0;
    for (const std::unique_ptr<WorkerEventBase>& command : unsent) {
        if (dynamic_cast<const CmdSendSubPath::Event*>(command.get()) != nullptr) ++subPaths;
    }
    util::Log* log = handler_ != nullptr ? handler_->getLog() : pathAgent_ != nullptr ? pathAgent_->getLog() : nullptr;
    KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                  "WorkerPeriodicallyTask: %lu command(s) not sent to the companion at the stop, %lu of them sub-paths",
                  static_cast<unsigned long>(unsent.size()), static_cast<unsigned long>(subPaths));
}

}  // namespace multiprocess
}  // namespace agent

/*
 * Collects metrics into a reusable event at a fixed cadence and queues the event once it holds
 * samples; an empty one is kept for the next collection.
 */
#include "agent/multiprocess/genericmetrics/WorkerPeriodicTask.h"

#include "agent/multiprocess/WorkerEventQueue.h"
#include "agent/multiprocess/genericmetrics/Event.h"
#include "agent/multiprocess/genericmetrics/IPeriodicMetricsProvider.h"

namespace agent {
namespace multiprocess {
namespace genericmetrics {

WorkerPeriodicTask::WorkerPeriodicTask(std::uint64_t intervalMicros) : event_(new Event()), interval_(intervalMicros) {}

WorkerPeriodicTask::~WorkerPeriodicTask() = default;

void WorkerPeriodicTask::poll(std::int64_t nowMicros) {
    const auto now = static_cast<std::uint64_t>(nowMicros);
    if (now < nextDue_ || queue_ == nullptr || provider_ == nullptr) return;
    // With an interval of 60 and a due time of 100, a poll at 110 sets 160 and keeps the cadence,
    // while a poll at 165 sets 225.
    nextDue_ = now >= nextDue_ + interval_ ? now + interval_ : nextDue_ + interval_;
    provider_->collectMetrics(now, *event_);
    if (event_->isEmpty()) return;
    std::unique_ptr<WorkerEventBase> command(event_.release());
    // A full queue keeps the command with us: its samples are dropped with it.
    static_cast<void>(queue_->enqueue(command));
    // The next poll and getEvent dereference event_, so it must be refilled after the release.
    event_.reset(new Event());
}

}  // namespace genericmetrics
}  // namespace multiprocess
}  // namespace agent

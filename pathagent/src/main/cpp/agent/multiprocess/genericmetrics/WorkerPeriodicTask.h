// A cluster worker's generic-metrics collection: every interval it lets the
// path agent's metrics provider fill a command 5 and queues it for the
// companion; a collection without samples sends nothing. Owned by the
// multi-process handler; poll runs on the worker's sub-path sender thread
// only (the same thread flushes the queue).
#pragma once

#include <cstdint>
#include <memory>

#include "agent/IPollingTask.h"

namespace agent {
namespace multiprocess {

class WorkerEventQueue;

namespace genericmetrics {

class Event;
class IPeriodicMetricsProvider;

class WorkerPeriodicTask : public IPollingTask {
public:
    // intervalMicros: time between two collections.
    explicit WorkerPeriodicTask(std::uint64_t intervalMicros);
    ~WorkerPeriodicTask() override;
    WorkerPeriodicTask(const WorkerPeriodicTask&) = delete;
    WorkerPeriodicTask& operator=(const WorkerPeriodicTask&) = delete;

    // Neither is owned; the task does nothing until both are set.
    // Requires: set before the sender thread starts.
    void setTargets(WorkerEventQueue* queue, IPeriodicMetricsProvider* provider) {
        queue_ = queue;
        provider_ = provider;
    }

    // nowMicros: wall-clock microseconds. The first poll collects at once;
    // after a missed collection the cadence restarts from the late poll.
    void poll(std::int64_t nowMicros) override;

    // The command being filled.
    const Event& getEvent() const { return *event_; }

private:
    WorkerEventQueue* queue_ = nullptr;
    IPeriodicMetricsProvider* provider_ = nullptr;
    std::unique_ptr<Event> event_;
    std::uint64_t nextDue_ = 0;
    const std::uint64_t interval_;
};

}  // namespace genericmetrics
}  // namespace multiprocess
}  // namespace agent

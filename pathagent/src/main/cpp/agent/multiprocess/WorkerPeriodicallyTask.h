// The polling task of a cluster worker's sub-path sender: each cycle it
// follows the runtime configuration that the companion published, makes the
// process-metrics command once a second when asked to, and writes the
// worker's queued commands to the companion. Owned by the multi-process
// handler; poll runs on the sub-path sender thread only.
#pragma once

#include <cstdint>

#include "agent/IPollingTask.h"

namespace agent {

class PathAgent;

namespace multiprocess {

class IMultiProcessHandler;
class WorkerEventQueue;

class WorkerPeriodicallyTask : public IPollingTask {
public:
    // A process-metrics command is made when more than this passed since the last.
    static constexpr std::int64_t METRICS_INTERVAL_MICROS = 1000000;

    // handler: given to the commands for their log lines; may be null.
    // Requires: set before the sender thread starts.
    void setTargets(PathAgent* pathAgent, WorkerEventQueue* queue, IMultiProcessHandler* handler) {
        pathAgent_ = pathAgent;
        queue_ = queue;
        handler_ = handler;
    }

    // now: wall-clock microseconds.
    void poll(std::int64_t nowMicros) override;
    // The last flush; what the companion did not take (gone, or not reading)
    // is dropped with a warning that counts it and its sub-paths.
    void finish(std::int64_t nowMicros) override;

private:
    PathAgent* pathAgent_ = nullptr;
    WorkerEventQueue* queue_ = nullptr;
    IMultiProcessHandler* handler_ = nullptr;
    // 0: the first poll makes one.
    std::int64_t lastMetrics_ = 0;
};

}  // namespace multiprocess
}  // namespace agent

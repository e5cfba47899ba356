// The event-loop metric group: loop-iteration times and count, thread-pool
// probe latency, lateness of the monitor's 200 ms timer and the loop's active
// handles, booked at every sampling step. Owned by the Node metrics
// processor; fed by the event-loop monitor on the JavaScript thread (each
// feeding method has one writer thread), sampled on the processor's thread.
#pragma once

#include <cstdint>

#include "Node/MetricStats.h"
#include "Node/Metrics.h"
#include "util/ThreadAnnotations.h"

namespace Node {

class UvMetrics : public Metrics {
public:
    // The interval of the monitor's timer: lateness is what lies beyond it.
    static constexpr std::uint64_t TIMER_INTERVAL_NS = 200000000;

    UvMetrics() : Metrics("UvMetrics") {}

    // Times in nanoseconds of one clock.
    // A prepare phase: the time since the previous one is one iteration.
    void onLoopIteration(std::uint64_t timeNs);
    // A probe was queued to the thread pool.
    void onWorkQueued(std::uint64_t timeNs) { workQueuedNs_ = timeNs; }
    // The queued probe started on a pool thread: its latency.
    void onWorkStarted(std::uint64_t timeNs);
    void onTimerTick(std::uint64_t timeNs);
    void onActiveHandles(std::uint64_t count);

protected:
    [[nodiscard]] bool prepareTimeSeries() override;
    void measure(std::uint64_t time) override;

private:
    std::uint64_t lastIterationNs_ = 0;
    std::uint64_t workQueuedNs_ = 0;
    std::uint64_t lastTimerNs_ = 0;
    MetricStats iterationStats_ KESTROVA_GUARDED_BY(lock_);
    MetricStats workLatencyStats_ KESTROVA_GUARDED_BY(lock_);
    MetricStats timerLatencyStats_ KESTROVA_GUARDED_BY(lock_);
    MetricStats activeHandleStats_ KESTROVA_GUARDED_BY(lock_);
    Series loopTotalTime_;
    Series loopCount_;
    Series workProcessedLatency_;
    Series loopLatency_;
    Series activeHandles_;
};

}  // namespace Node

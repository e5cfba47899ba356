// The garbage-collection metric group: pairs the collector's start and end
// events and books, per sampling step, the share of wall time spent in
// pauses, the pause time, their number, the process CPU time used during them
// and the used heap after them. Owned by the Node metrics processor; fed by
// the garbage-collection monitor on the JavaScript thread, sampled on the
// processor's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "Node/MetricStats.h"
#include "Node/Metrics.h"
#include "util/ThreadAnnotations.h"

namespace Node {

class GcMetrics : public Metrics {
public:
    GcMetrics();

    // A collection begins: wall clock in microseconds, process CPU time in
    // nanoseconds (0 or less: unknown). A second start restarts the interval.
    void onGcStart(std::uint64_t wallUs, std::int64_t cpuNs);
    // A collection ended, with the used heap size (0: not booked). Without a
    // running collection: a warning and nothing changes.
    void onGcEnd(std::uint64_t wallUs, std::int64_t cpuNs, std::uint64_t heapUsed);
    // A sampling step at the dispatcher's time and the wall clock: a running
    // collection is cut here and counts on in the next step.
    void measureAt(std::uint64_t time, std::uint64_t wallUs);
    bool isInGc() const { return inGc_.load(std::memory_order_acquire); }

protected:
    [[nodiscard]] bool prepareTimeSeries() override;
    void measure(std::uint64_t time) override;

private:
    std::atomic<bool> inGc_{false};
    std::int64_t gcStartCpuNs_ KESTROVA_GUARDED_BY(lock_) = 0;
    std::uint64_t gcStartUs_ KESTROVA_GUARDED_BY(lock_) = 0;
    // Sampling thread only.
    std::uint64_t lastSampleUs_;
    MetricStats pauseStats_ KESTROVA_GUARDED_BY(lock_);
    MetricStats cpuStats_ KESTROVA_GUARDED_BY(lock_);
    MetricStats heapUsedStats_ KESTROVA_GUARDED_BY(lock_);
    Series totalCollectionTime_;
    Series cpuTimeSuspension_;
    Series heapUsed_;
    Series suspensionTime_;
    Series collectionCount_;
    Series collectionTime_;
};

}  // namespace Node

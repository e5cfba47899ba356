/*
 * Turns the start and end times of collections into figures that are booked once per sampling
 * step. onGcStart notes the clocks and onGcEnd adds the differences to the running stats.
 * measureAt swaps those stats for empty ones under lock_ and books from its own copies after
 * releasing it, so booking does not hold up the event side. The series it books into come from
 * prepareTimeSeries.
 */
#include "Node/GcMetrics.h"

#include <apr_time.h>

#include <utility>

#include "agent/TimeseriesId.h"
#include "util/LockGuard.h"
#include "util/Log.h"

namespace Node {

// The time of construction is the start of the first step's wall-time interval.
GcMetrics::GcMetrics() : Metrics("GcMetrics"), lastSampleUs_(static_cast<std::uint64_t>(apr_time_now())) {}

void GcMetrics::onGcStart(std::uint64_t wallUs, std::int64_t cpuNs) {
    util::LockGuard guard(lock_);
    inGc_.store(true, std::memory_order_release);
    gcStartUs_ = wallUs;
    // 0 marks the CPU time as unknown; onGcEnd then adds no CPU figure for this collection.
    gcStartCpuNs_ = cpuNs > 0 ? cpuNs : 0;
}

void GcMetrics::onGcEnd(std::uint64_t wallUs, std::int64_t cpuNs, std::uint64_t heapUsed) {
    if (!inGc_.load(std::memory_order_acquire)) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "received GC end event without prior start event");
        return;
    }
    util::LockGuard guard(lock_);
    inGc_.store(false, std::memory_order_release);
    pauseStats_.add(elapsed(gcStartUs_, wallUs));
    if (gcStartCpuNs_ > 0 && cpuNs > 0) {
        cpuStats_.add(elapsed(static_cast<std::uint64_t>(gcStartCpuNs_), static_cast<std::uint64_t>(cpuNs)));
    }
    if (heapUsed > 0) heapUsedStats_.add(heapUsed);
}

bool GcMetrics::prepareTimeSeries() {
    using namespace agent::TimeseriesId;
    try {
        cpuTimeSuspension_ =
            addTimeSeries(PROCESS_GROUP_INSTANCE_PERFORMANCE_CPU_TIME_SUSPENSION, agent::metrics::SUM, false);
        suspensionTime_ = addTimeSeries(GC_SUSPENSION_TIME, agent::metrics::AVERAGE, false);
        totalCollectionTime_ = addTimeSeries(GC_TOTAL_COLLECTIONTIME, agent::metrics::AVERAGE, false);
        heapUsed_ = addTimeSeries(NODEJS_V8_GC_HEAP_USED, agent::metrics::AVERAGE, false);
        collectionCount_ = addTimeSeries(makeKey(JVM_GC_COLLECTION_COUNT, agent::metrics::SUM, true,
                                                 {{POOL_NAME, HEAP_TOTAL}, {"gcname", "gc all"}}));
        collectionTime_ = addTimeSeries(makeKey(JVM_GC_COLLECTION_TIME, agent::metrics::SUM, true,
                                                {{POOL_NAME, HEAP_TOTAL}, {"gcname", "gc all"}}));
        return true;
    } catch (const std::exception& error) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Could not prepare GcMetrics TimeSeries Objects: %s",
                      error.what());
        return false;
    }
}

void GcMetrics::measure(std::uint64_t time) { measureAt(time, static_cast<std::uint64_t>(apr_time_now())); }

void GcMetrics::measureAt(std::uint64_t time, std::uint64_t wallUs) {
    MetricStats pauses;
    MetricStats cpu;
    MetricStats heap;
    {
        util::LockGuard guard(lock_);
        if (inGc_.load(std::memory_order_acquire)) {
            // Moving the start forward keeps the part booked now from being added again at the
            // end: a pause from 1000 to 6000 sampled at 4000 gives 3000 here and 2000 later. The
            // CPU start is not moved, so CPU time falls wholly into the step in which the
            // collection ends.
            pauseStats_.add(elapsed(gcStartUs_, wallUs));
            gcStartUs_ = wallUs;
        }
        std::swap(pauses, pauseStats_);
        std::swap(cpu, cpuStats_);
        std::swap(heap, heapUsedStats_);
    }
    book(cpuTimeSuspension_, time, static_cast<double>(cpu.sum) / 1000.0);
    const double pauseTime = static_cast<double>(pauses.sum);
    const double wallTime = static_cast<double>(elapsed(lastSampleUs_, wallUs));
    lastSampleUs_ = wallUs;
    // No wall time passed: no share of it was spent in pauses.
    book(suspensionTime_, time, wallTime > 0 ? pauseTime / wallTime : 0.0);
    const double pauseMillis = pauseTime / 1000.0;
    // A step without pauses leaves this average out, while the count and time series below still
    // get their 0.
    if (pauses.count > 0) book(totalCollectionTime_, time, pauseMillis);
    if (heap.count > 0) book(heapUsed_, time, heap.average());
    book(collectionCount_, time, static_cast<double>(pauses.count));
    book(collectionTime_, time, pauseMillis);
}

}  // namespace Node

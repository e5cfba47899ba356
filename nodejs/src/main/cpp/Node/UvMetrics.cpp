/*
 * Collects event-loop timings between two sampling steps and books them as time series. The
 * feeding methods turn timestamps into durations and add them to four records under the lock;
 * measure swaps the records out and does its calculations and booking without holding it. The
 * series that measure books to are created in prepareTimeSeries.
 */
#include "Node/UvMetrics.h"

#include <algorithm>

#include "agent/TimeseriesId.h"
#include "util/LockGuard.h"
#include "util/Log.h"

namespace Node {

void UvMetrics::onLoopIteration(std::uint64_t timeNs) {
    // Zero means no earlier iteration is known, so the first call only stores its time. The
    // timestamp needs no lock because only the feeding thread uses it; the record is shared with
    // measure.
    if (lastIterationNs_ != 0) {
        util::LockGuard guard(lock_);
        iterationStats_.add(elapsed(lastIterationNs_, timeNs));
    }
    lastIterationNs_ = timeNs;
}

void UvMetrics::onWorkStarted(std::uint64_t timeNs) {
    const std::uint64_t latency = elapsed(workQueuedNs_, timeNs);
    util::LockGuard guard(lock_);
    workLatencyStats_.add(latency);
}

void UvMetrics::onTimerTick(std::uint64_t timeNs) {
    if (lastTimerNs_ != 0) {
        const std::uint64_t interval = elapsed(lastTimerNs_, timeNs);
        util::LockGuard guard(lock_);
        // An interval of 215 ms counts as 15 ms late. One of 190 ms counts as 0, since the
        // unsigned subtraction would otherwise wrap to a huge value.
        timerLatencyStats_.add(interval > TIMER_INTERVAL_NS ? interval - TIMER_INTERVAL_NS : 0);
    }
    lastTimerNs_ = timeNs;
}

void UvMetrics::onActiveHandles(std::uint64_t count) {
    util::LockGuard guard(lock_);
    activeHandleStats_.add(count);
}

bool UvMetrics::prepareTimeSeries() {
    using namespace agent::TimeseriesId;
    // A failure to add any one series ends the preparation and is reported as false instead of
    // leaving this method as an exception.
    try {
        loopTotalTime_ = addTimeSeries(NODEJS_UV_LOOP_TOTAL_TIME, agent::metrics::AVERAGE, true);
        loopCount_ = addTimeSeries(NODEJS_UV_LOOP_COUNT, agent::metrics::AVERAGE, true);
        workProcessedLatency_ = addTimeSeries(NODEJS_UV_WORK_PROCESSED_LATENCY, agent::metrics::AVERAGE, true);
        loopLatency_ = addTimeSeries(NODEJS_UV_LOOP_LATENCY, agent::metrics::AVERAGE, true);
        activeHandles_ = addTimeSeries(NODEJS_UV_ACTIVEHANDLES, agent::metrics::AVERAGE, true);
        return true;
    } catch (const std::exception& error) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Could not prepare UV measurements: %s", error.what());
        return false;
    }
}

void UvMetrics::measure(std::uint64_t time) {
    MetricStats iterations;
    MetricStats workLatency;
    MetricStats timerLatency;
    MetricStats handles;
    {
        // The feeding threads wait only for the copies.
        util::LockGuard guard(lock_);
        // Swapping with fresh records also starts the next interval, so no sample is counted in
        // two steps.
        std::swap(iterations, iterationStats_);
        std::swap(workLatency, workLatencyStats_);
        std::swap(timerLatency, timerLatencyStats_);
        std::swap(handles, activeHandleStats_);
    }
    // An average with the record's extremes widened to include it.
    auto bookSpread = [time](const Series& series, const MetricStats& stats) {
        const double average = stats.average();
        book(series, time, average, std::min(static_cast<double>(stats.min), average),
             std::max(static_cast<double>(stats.max), average));
    };
    // A record without samples books nothing, which keeps an idle interval from appearing as a
    // measured zero.
    if (iterations.count > 0) {
        bookSpread(loopTotalTime_, iterations);
        book(loopCount_, time, static_cast<double>(iterations.count));
    }
    if (workLatency.count > 0) bookSpread(workProcessedLatency_, workLatency);
    if (timerLatency.count > 0) book(loopLatency_, time, timerLatency.average());
    if (handles.count > 0) book(activeHandles_, time, handles.average());
}

}  // namespace Node

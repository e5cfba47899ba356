/*
 * Gathers memory readings between sampling steps and books their averages. addPeriodicValues adds
 * to the running stats under lock_; measure takes them out and resets them under the same lock,
 * then books without it. The series for the whole process are made in prepareTimeSeries, but those
 * of the single heap spaces only in measure, because the space names arrive with the readings.
 */
#include "Node/MemMetrics.h"

#include <utility>

#include "Node/MetricsProcessor.h"
#include "agent/TimeseriesId.h"
#include "agent/metrics/IMetricsDispatcher.h"
#include "util/LockGuard.h"
#include "util/Log.h"

namespace Node {

void MemMetrics::addPeriodicValues(std::uint64_t heapTotal, std::uint64_t heapUsed, std::uint64_t rss,
                                   const HeapSpaces& spaces) {
    util::LockGuard guard(lock_);
    // A 0 counts as no reading and is left out, so it cannot pull the average down. The figures of
    // the spaces below are added even when they are 0.
    if (heapTotal > 0) totalStats_.add(heapTotal);
    if (heapUsed > 0) usedStats_.add(heapUsed);
    if (rss > 0) rssStats_.add(rss);
    for (const auto& space : spaces) {
        SpaceStats& stats = spaces_[space.first];
        stats.sizeStats.add(space.second.size);
        stats.usedStats.add(space.second.used);
    }
}

// Leaves out series that have not been made, so a space contributes none, one or two entries.
std::vector<Metrics::Series> MemMetrics::getSpaceSeries() const {
    std::vector<Series> result;
    for (const auto& entry : spaceSeries_) {
        if (entry.second.used) result.push_back(entry.second.used);
        if (entry.second.committed) result.push_back(entry.second.committed);
    }
    return result;
}

bool MemMetrics::prepareTimeSeries() {
    using namespace agent::TimeseriesId;
    try {
        heapTotal_ = addTimeSeries(NODEJS_V8_HEAP_TOTAL, agent::metrics::AVERAGE, false);
        heapUsed_ = addTimeSeries(NODEJS_V8_HEAP_USED, agent::metrics::AVERAGE, false);
        heapRss_ = addTimeSeries(NODEJS_V8_HEAP_RSS, agent::metrics::AVERAGE, false);
        poolUsed_ =
            addTimeSeries(makeKey(JVM_MEMORY_POOL_USED, agent::metrics::AVERAGE, true, {{POOL_NAME, HEAP_TOTAL}}));
        poolCommitted_ =
            addTimeSeries(makeKey(JVM_MEMORY_POOL_COMMITTED, agent::metrics::AVERAGE, true, {{POOL_NAME, HEAP_TOTAL}}));
        return true;
    } catch (const std::exception& error) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Could not prepare MemMetrics TimeSeries Objects: %s",
                      error.what());
        return false;
    }
}

void MemMetrics::measure(std::uint64_t time) {
    MetricStats total;
    MetricStats used;
    MetricStats rss;
    spaceScratch_.clear();
    {
        util::LockGuard guard(lock_);
        std::swap(total, totalStats_);
        std::swap(used, usedStats_);
        std::swap(rss, rssStats_);
        for (auto& space : spaces_) {
            // The figures are copied out so that making series and booking can run after lock_ is
            // released. Only the figures are reset; the space keeps its entry and turns up again
            // in the next step with a count of 0 if no reading came.
            spaceScratch_.emplace_back(space.first, space.second);
            space.second = SpaceStats();
        }
    }
    if (total.count > 0) book(heapTotal_, time, total.average());
    if (used.count > 0) book(heapUsed_, time, used.average());
    if (rss.count > 0) book(heapRss_, time, rss.average());
    // The pool series of the whole heap report every step, 0 without figures.
    book(poolUsed_, time, used.average());
    book(poolCommitted_, time, rss.average());

    agent::metrics::IMetricsDispatcher* dispatcher = getProcessor()->getMetricsDispatcher();
    for (const auto& space : spaceScratch_) {
        // The first sight of a space creates an entry with both series empty. They are made and
        // checked separately, so one can be in use while the other is still being retried.
        SpaceSeries& series = spaceSeries_[space.first];
        // A series that could not be made is tried again at the next step.
        if (!series.used && dispatcher != nullptr) {
            series.used = dispatcher->addTimeSeries(makeKey(agent::TimeseriesId::JVM_MEMORY_POOL_USED,
                                                            agent::metrics::AVERAGE, true, {{POOL_NAME, space.first}}));
        }
        // A space without readings in this step gets no value, unlike the whole-heap pool series
        // above, which then report 0.
        if (space.second.usedStats.count > 0) book(series.used, time, space.second.usedStats.average());
        if (!series.committed && dispatcher != nullptr) {
            series.committed =
                dispatcher->addTimeSeries(makeKey(agent::TimeseriesId::JVM_MEMORY_POOL_COMMITTED,
                                                  agent::metrics::AVERAGE, true, {{POOL_NAME, space.first}}));
        }
        if (space.second.sizeStats.count > 0) book(series.committed, time, space.second.sizeStats.average());
    }
}

}  // namespace Node

#include "agent/metrics/ManagedMetricsDispatcher.h"

#include "agent/metrics/TimeSeriesObject.h"

namespace agent {
namespace metrics {

ManagedMetricsDispatcher::~ManagedMetricsDispatcher() = default;

boost::shared_ptr<TimeSeriesObject> ManagedMetricsDispatcher::addTimeSeries(const TimeSeriesDefinition& definition) {
    // One look-up: the slot is reserved first and filled once the series exists.
    auto [entry, added] = managedSeries_.emplace(definition.key, nullptr);
    if (!added) return entry->second;
    try {
        entry->second = MetricsDispatcher::addTimeSeries(definition);
    } catch (...) {
        // No series was made: the reserved slot must not stay behind empty.
        managedSeries_.erase(entry);
        throw;
    }
    return entry->second;
}

boost::shared_ptr<TimeSeriesObject> ManagedMetricsDispatcher::addTimeSeriesById(TimeseriesId::Enum metricId,
                                                                                std::uint64_t entityId,
                                                                                AggregationType aggregation) {
    return addTimeSeries(
        TimeSeriesDefinition(TimeSeriesObjectKey(static_cast<std::int64_t>(metricId), entityId), 1, aggregation));
}

boost::shared_ptr<TimeSeriesObject> ManagedMetricsDispatcher::addTimeSeriesByKey(const TimeSeriesObjectKey& key,
                                                                                 AggregationType aggregation) {
    // A known key needs no copy of it: producers look their series up at every sampling.
    auto found = managedSeries_.find(key);
    if (found != managedSeries_.end()) return found->second;
    return addTimeSeries(TimeSeriesDefinition(key, 1, aggregation));
}

void ManagedMetricsDispatcher::removeManagedTimeSeries(const boost::shared_ptr<TimeSeriesObject>& series) {
    if (!series) return;
    if (managedSeries_.erase(series->getKey()) > 0) removeTimeSeries(series);
}

}  // namespace metrics
}  // namespace agent

// A metrics dispatcher for producers whose series come and go while sampling
// runs and are looked up by key: one series per key, so asking again for a
// known key returns its series. Owned by one metrics module; no lock, like
// its base: series are added and removed from the measure function on the
// center's timer thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "agent/TimeseriesId.h"
#include "agent/metrics/AggregationType.h"
#include "agent/metrics/MetricsDispatcher.h"
#include "agent/metrics/TimeSeriesObjectKey.h"

namespace agent {
namespace metrics {

class ManagedMetricsDispatcher : public MetricsDispatcher {
public:
    explicit ManagedMetricsDispatcher(const std::string& name) : MetricsDispatcher(name) {}
    ~ManagedMetricsDispatcher() override;

    // The series of the definition's key, created on first use; a known key
    // keeps its series' report interval and aggregation.
    boost::shared_ptr<TimeSeriesObject> addTimeSeries(const TimeSeriesDefinition& definition) override;
    // A key of the metric id and entity without name and dimensions, report interval 1.
    virtual boost::shared_ptr<TimeSeriesObject> addTimeSeriesById(TimeseriesId::Enum metricId, std::uint64_t entityId,
                                                                  AggregationType aggregation);
    virtual boost::shared_ptr<TimeSeriesObject> addTimeSeriesByKey(const TimeSeriesObjectKey& key,
                                                                   AggregationType aggregation);
    // Forgets the series' key and unregisters it; a series whose key is not
    // known stays as it is.
    virtual void removeManagedTimeSeries(const boost::shared_ptr<TimeSeriesObject>& series);

    std::size_t getManagedSeriesCount() const { return managedSeries_.size(); }

private:
    // By key equality (TimeSeriesObjectKey::compare); hashed, since producers
    // look their series up at every sampling.
    std::unordered_map<TimeSeriesObjectKey, boost::shared_ptr<TimeSeriesObject>, TimeSeriesObjectKey::Hash>
        managedSeries_;
};

}  // namespace metrics
}  // namespace agent

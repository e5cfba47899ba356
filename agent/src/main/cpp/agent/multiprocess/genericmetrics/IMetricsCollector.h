// What a metrics provider adds its samples to, without knowing whether they
// are booked at once (a process without workers) or sent to the companion
// first (a cluster worker). Implemented by the single-process module and the
// worker's generic-metrics command; called on the thread that collects.
#pragma once

#include <cstdint>

#include "agent/metrics/SummarySample.h"
#include "agent/metrics/TimeSeriesObjectKey.h"

namespace agent {
namespace multiprocess {
namespace genericmetrics {

// One sample of a generic metric.
using MetricsSampleType = metrics::SummarySample;

class IMetricsCollector {
public:
    // How a sample is booked into its series; one byte on the cluster socket.
    enum MetricsSamplingStrategy : std::uint8_t {
        // The sample as it is.
        VALUE = 0,
        // The difference to the series' previous sample.
        DELTA = 1,
        // The difference to the previous sample per second.
        RATE = 2,
    };

    virtual ~IMetricsCollector() = default;
    // An invalid sample is ignored.
    virtual void addSample(MetricsSamplingStrategy strategy, const metrics::TimeSeriesObjectKey& key,
                           const MetricsSampleType& sample) = 0;
    virtual void addSample(MetricsSamplingStrategy strategy, metrics::TimeSeriesObjectKey&& key,
                           const MetricsSampleType& sample) = 0;
};

}  // namespace genericmetrics
}  // namespace multiprocess
}  // namespace agent

// One generic sample with its series key and the way it is to be booked, as
// a worker's generic-metrics command carries it. A plain value.
#pragma once

#include "agent/multiprocess/genericmetrics/IMetricsCollector.h"

namespace agent {
namespace multiprocess {
namespace genericmetrics {

struct SampleEntry {
    IMetricsCollector::MetricsSamplingStrategy strategy;
    metrics::TimeSeriesObjectKey key;
    MetricsSampleType sample;
};

}  // namespace genericmetrics
}  // namespace multiprocess
}  // namespace agent

// Booking of one generic sample into the series of its key in a metrics
// dispatcher, by the sample's strategy. Runs on the caller's thread; the
// dispatcher is the caller's (one thread books into it at a time).
#pragma once

#include "agent/multiprocess/genericmetrics/IMetricsCollector.h"

namespace util {
class Log;
}

namespace agent {
namespace metrics {
class IMetricsDispatcher;
}

namespace multiprocess {
namespace genericmetrics {

// The dispatcher's series of the key (report interval 1, aggregation AVERAGE)
// gets the sample: VALUE as it is, DELTA as the difference to the series'
// previous sample, RATE as that difference per second. An invalid sample is
// ignored; an unknown strategy drops the sample. log may be null; it gets a
// debug line per sample.
void addMetric(util::Log* log, metrics::IMetricsDispatcher& dispatcher,
               IMetricsCollector::MetricsSamplingStrategy strategy, const metrics::TimeSeriesObjectKey& key,
               const MetricsSampleType& sample);

}  // namespace genericmetrics
}  // namespace multiprocess
}  // namespace agent

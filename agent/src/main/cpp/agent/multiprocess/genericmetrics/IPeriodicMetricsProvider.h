// A source of generic metrics, asked periodically for its samples: on the
// single-process module's sampling thread, or on a cluster worker's sub-path
// sender thread. Implemented by the path agent.
#pragma once

#include <cstdint>

namespace agent {
namespace multiprocess {
namespace genericmetrics {

class IMetricsCollector;

class IPeriodicMetricsProvider {
public:
    virtual ~IPeriodicMetricsProvider() = default;
    // nowMicros: the current time in microseconds.
    virtual void collectMetrics(std::uint64_t nowMicros, IMetricsCollector& collector) = 0;
};

}  // namespace genericmetrics
}  // namespace multiprocess
}  // namespace agent

// What a metrics dispatcher's addTimeSeries receives: the key of the series,
// how many compositions one report spans and which figure measurements report.
// A plain value.
#pragma once

#include <cstdint>
#include <string>

#include "agent/metrics/AggregationType.h"
#include "agent/metrics/TimeSeriesObjectKey.h"

namespace agent {
namespace metrics {

struct TimeSeriesDefinition {
    TimeSeriesDefinition(const TimeSeriesObjectKey& seriesKey, std::uint16_t interval, AggregationType type)
        : key(seriesKey), reportInterval(interval), aggregation(type) {}

    TimeSeriesObjectKey key;
    // Compositions with samples per report; below 1 counts as 1.
    std::uint16_t reportInterval;
    AggregationType aggregation;

    // "{ key, reportInterval, aggregation }".
    std::string toString() const;
};

}  // namespace metrics
}  // namespace agent

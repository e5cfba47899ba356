// The aggregate of the samples a series booked since its last report. A plain
// value owned by the series.
#pragma once

#include <cstdint>
#include <string>

namespace agent {
namespace metrics {

struct AggregatedValue {
    std::uint32_t count = 0;
    double min = 0;
    double max = 0;
    double sum = 0;

    // The figure of an AggregationType; AVERAGE is the sum itself below two
    // samples; an unknown type gives 0.
    double get(std::int32_t aggregation) const;
    // "{ count, min, max, sum }".
    std::string toString() const;
};

}  // namespace metrics
}  // namespace agent

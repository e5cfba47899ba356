// One sample handed to a time series: its time stamp in the dispatcher's
// milliseconds and the value with the smallest and largest value it stands
// for. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace agent {
namespace metrics {

struct SummarySample {
    std::uint64_t time = 0;
    double value = 0;
    double min = 0;
    double max = 0;
    bool valid = false;

    // A single reading: value, min and max alike.
    static SummarySample of(std::uint64_t time, double value) { return SummarySample{time, value, value, value, true}; }

    // Copies source: an invalid one as all zero, a valid one with min and max
    // widened to include its value.
    static void assign(SummarySample& destination, const SummarySample& source) {
        if (!source.valid) {
            destination = SummarySample();
            return;
        }
        destination.time = source.time;
        destination.value = source.value;
        destination.min = source.min < source.value ? source.min : source.value;
        destination.max = source.max > source.value ? source.max : source.value;
        destination.valid = true;
    }

    // "( time, value, min, max )" or "( <invalid-sample> )".
    std::string toString() const;
};

}  // namespace metrics
}  // namespace agent

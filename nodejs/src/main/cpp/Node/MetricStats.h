// The statistics record of the Node.js metric groups: unsigned minimum,
// maximum, sum and count of the values fed since the last reset. A plain
// value; the owning group guards it with its lock.
#pragma once

#include <cstdint>
#include <limits>

namespace Node {

// Later minus earlier; 0 when the clock did not move forward.
inline std::uint64_t elapsed(std::uint64_t earlier, std::uint64_t later) {
    return later > earlier ? later - earlier : 0;
}

// The dimension the memory-pool series of the groups carry, and its whole-heap value.
constexpr const char* POOL_NAME = "poolname";
constexpr const char* HEAP_TOTAL = "V8 Heap total";

struct MetricStats {
    std::uint64_t min = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t max = 0;
    std::uint64_t sum = 0;
    std::uint64_t count = 0;

    void add(std::uint64_t value) {
        if (value < min) min = value;
        if (value > max) max = value;
        sum += value;
        ++count;
    }
    void reset() { *this = MetricStats(); }
    // The sum over the count in integer division (the fraction is dropped);
    // 0 for an empty record.
    double average() const { return count == 0 ? 0.0 : static_cast<double>(sum / count); }
};

}  // namespace Node

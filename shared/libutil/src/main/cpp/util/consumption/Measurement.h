// The values of one node of the CPU accounting tree, in nanoseconds and
// counts. The general, eligible and assist times stay 0 on Linux. Plain value.
#pragma once

#include <cstdint>

namespace util {
namespace consumption {

struct Measurement {
    uint64_t userCpu = 0;
    uint64_t systemCpu = 0;
    uint64_t generalCpu = 0;
    uint64_t eligibleCpu = 0;
    uint64_t assistCpu = 0;
    uint64_t callCount = 0;
    uint64_t realTime = 0;
};

}  // namespace consumption
}  // namespace util

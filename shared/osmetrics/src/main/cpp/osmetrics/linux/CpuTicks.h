// The host's CPU time counters of one /proc/stat reading, in clock ticks,
// summed into the five kinds the system provider reports. Plain value.
#pragma once

#include <cstdint>

namespace osmetrics {
namespace linux {

struct CpuTicks {
    uint64_t system = 0;  // system, irq, softirq
    uint64_t user = 0;    // user, nice
    uint64_t idle = 0;
    uint64_t iowait = 0;
    uint64_t steal = 0;
    uint64_t total = 0;  // the five above
};

}  // namespace linux
}  // namespace osmetrics

// Parses the summary line "cpu ..." of /proc/stat into CPU tick counters.
// Stateless; any thread. Debug lines go to the given log (may be null).
#pragma once

#include "osmetrics/linux/CpuTicks.h"

namespace util {
class Log;
}

namespace osmetrics {
namespace linux {

enum class CpuLineStatus {
    OK,
    // The first token is not exactly "cpu".
    BAD_FORMAT,
    // A value is negative or not a number.
    BAD_VALUE,
};

// Splits at blanks and tabs; takes up to ten values (user, nice, system,
// idle, iowait, irq, softirq, steal, guest, guest_nice; the guest times are
// already part of user and nice and are only checked). More or fewer values
// only warn. `ticks` is written only on OK.
CpuLineStatus parseCpuLine(const char* line, CpuTicks& ticks, util::Log* debugLog);

}  // namespace linux
}  // namespace osmetrics

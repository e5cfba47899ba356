/*
 * apr_time_now already counts in microseconds, so only the type changes.
 */
#include "correlation/sampling/WallClock.h"

#include <apr_time.h>

namespace correlation {

uint64_t systemWallClockMicros() { return static_cast<uint64_t>(apr_time_now()); }

}  // namespace correlation

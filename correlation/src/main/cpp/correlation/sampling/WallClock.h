// The wall clock of the sampling code, in microseconds since the Unix epoch,
// as a plain function so that tests can drive time. Any thread.
#pragma once

#include <cstdint>

namespace correlation {

typedef uint64_t (*WallClock)();

uint64_t systemWallClockMicros();

}  // namespace correlation

// The engine's coarse clock: one process-wide 32-bit value of wall-clock
// milliseconds, refreshed at a few points (engine construction, path start,
// link creation, the sender's sweeps) and read cheaply everywhere else. It
// stamps the activity of sub-paths and the warning limiter. Any thread.
#pragma once

#include <cstdint>

namespace correlation {

// Reads the wall clock into the coarse clock; all bits set when it fails.
void refreshCoarseClock();
uint32_t getCoarseClock();
// Wall-clock microseconds since the epoch; -1 when the clock fails.
int64_t wallClockMicros();
// The same clock at the kernel tick's resolution (a few milliseconds), at a
// fraction of the cost; -1 when the clock fails.
int64_t coarseWallClockMicros();
// Sets the coarse clock: for tests that drive time-outs with a fake clock.
void setCoarseClock(uint32_t milliseconds);

}  // namespace correlation

// The process-wide monotonic clock in nanoseconds: CLOCK_BOOTTIME where the
// kernel has it (it keeps counting through suspend), else CLOCK_MONOTONIC.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <utility>

namespace util {

int64_t getMonotonicTimeNanos();

// Numerator and denominator that turn getMonotonicTimeNanos values into
// nanoseconds: (1, 1).
std::pair<int64_t, int64_t> getMonotonicTickRatio();

}  // namespace util

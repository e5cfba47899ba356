// Sleeps in microseconds for the back-off and polling loops of every thread:
// one that always sleeps the full time and one that a signal ends early.
// Any thread may call them.
#pragma once

#include <cstdint>

namespace util {

// Returns after at least the given time, resuming after signals; 0 or less
// returns at once.
void sleepMicroseconds(int64_t microseconds);

// Sleeps once; true when the full time passed (remaining 0), false when a
// signal interrupted the sleep, with the unslept time in remaining.
[[nodiscard]] bool sleepMicrosecondsInterruptible(int64_t microseconds, int64_t* remaining = nullptr);

}  // namespace util

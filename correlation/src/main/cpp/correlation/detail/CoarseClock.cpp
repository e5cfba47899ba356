/*
 * Keeps one atomic millisecond value beside two direct readings of the wall clock; relaxed order
 * is enough because the value publishes no other data.
 */
#include "correlation/detail/CoarseClock.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace correlation {

namespace {
std::atomic<uint32_t> coarseClock{0};
}

int64_t wallClockMicros() {
    struct timeval now;
    if (gettimeofday(&now, nullptr) != 0) return -1;
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

int64_t coarseWallClockMicros() {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return -1;
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void refreshCoarseClock() {
    const int64_t micros = wallClockMicros();
    if (micros < 0) {
        coarseClock.store(UINT32_MAX, std::memory_order_relaxed);
        return;
    }
    // Adding 500 rounds to the nearest millisecond: 1499 microseconds give 1, 1500 give 2. The
    // cast keeps the low 32 bits, so the value wraps about every 49.7 days.
    coarseClock.store(static_cast<uint32_t>((micros + 500) / 1000), std::memory_order_relaxed);
}

uint32_t getCoarseClock() { return coarseClock.load(std::memory_order_relaxed); }

void setCoarseClock(uint32_t milliseconds) { coarseClock.store(milliseconds, std::memory_order_relaxed); }

}  // namespace correlation

/*
 * Picks the best clock the kernel answers for by probing each in turn, then reads that one on
 * every call.
 */
#include "util/MonotonicClock.h"

#include <sys/time.h>
#include <time.h>

namespace util {

namespace {

clockid_t chooseClock() {
    timespec probe;
    if (clock_gettime(CLOCK_BOOTTIME, &probe) == 0) return CLOCK_BOOTTIME;
    if (clock_gettime(CLOCK_MONOTONIC, &probe) == 0) return CLOCK_MONOTONIC;
    return CLOCK_REALTIME;
}

}  // namespace

int64_t getMonotonicTimeNanos() {
    // Chosen once, in a static that C++ initialises thread-safely: readings of different clocks
    // have different origins and cannot be subtracted.
    static const clockid_t clock = chooseClock();
    timespec now;
    if (clock_gettime(clock, &now) == 0) {
        return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    timeval wall;
    gettimeofday(&wall, nullptr);
    // Microseconds scaled to nanoseconds, so the unit stays the same.
    return (static_cast<int64_t>(wall.tv_sec) * 1000000 + wall.tv_usec) * 1000;
}

std::pair<int64_t, int64_t> getMonotonicTickRatio() { return std::make_pair<int64_t, int64_t>(1, 1); }

}  // namespace util

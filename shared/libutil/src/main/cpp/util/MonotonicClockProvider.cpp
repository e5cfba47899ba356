/*
 * Reads the wall clock once, at construction, and from then on adds only elapsed monotonic time,
 * so later changes of the system time do not show.
 */
#include "util/MonotonicClockProvider.h"

#include "util/LocalClockProvider.h"
#include "util/MonotonicClock.h"
#include "util/NotImplementedException.h"
#include "util/ThrowWithLocation.h"

namespace util {

MonotonicClockProvider::MonotonicClockProvider()
    : wallStartMicros_(LocalClockProvider().getTimeMicros()), monotonicStartMicros_(getMonotonicTimeNanos() / 1000) {}

int64_t MonotonicClockProvider::getTimeMicros() {
    // With a wall start of 1000000 and a monotonic start of 400, a monotonic reading of 650 gives
    // 1000250.
    return wallStartMicros_ + (getMonotonicTimeNanos() / 1000 - monotonicStartMicros_);
}

int64_t MonotonicClockProvider::getTimeMillis() { return getTimeMicros() / 1000; }

int64_t MonotonicClockProvider::getTimeMillis(int64_t /*localMillis*/) {
    KESTROVA_THROW(NotImplementedException, "Not implemented");
}

}  // namespace util

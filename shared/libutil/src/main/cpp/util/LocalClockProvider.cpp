/*
 * Reads the system's wall clock and derives milliseconds from the same reading, so both can jump
 * when the system time is set.
 */
#include "util/LocalClockProvider.h"

#include <sys/time.h>

#include "util/HotPath.h"
#include "util/NotImplementedException.h"
#include "util/ThrowWithLocation.h"

namespace util {

KESTROVA_HOT int64_t LocalClockProvider::getTimeMicros() {
    timeval now;
    gettimeofday(&now, nullptr);
    // Widened before multiplying, so that a 32-bit tv_sec cannot overflow.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

int64_t LocalClockProvider::getTimeMillis() { return getTimeMicros() / 1000; }

int64_t LocalClockProvider::getTimeMillis(int64_t /*localMillis*/) {
    KESTROVA_THROW(NotImplementedException, "Not implemented");
}

}  // namespace util

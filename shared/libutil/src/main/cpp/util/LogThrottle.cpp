/*
 * Compares the given time with that of the last admitted message; a refused call leaves that time
 * unchanged, so refusals do not prolong the silence.
 */
#include "util/LogThrottle.h"

#include <apr_time.h>

namespace util {

bool LogThrottle::tryAcquire() { return tryAcquireAt(apr_time_now()); }

bool LogThrottle::tryAcquireAt(int64_t nowMicros) {
    // With 10 s and a last message at 5000000, 15000000 is still refused and 15000001 passes.
    if (lastMicros_ + static_cast<int64_t>(intervalSeconds_) * 1000000 >= nowMicros) return false;
    lastMicros_ = nowMicros;
    return true;
}

const char* LogThrottle::getSuppressionNote() {
    if (note_.isEmpty()) note_.format("(suppressing for the next %d s)", intervalSeconds_);
    return note_.c_str();
}

}  // namespace util

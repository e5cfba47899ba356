#include "util/LogThrottle.h"

#include <apr_time.h>

namespace util {

bool LogThrottle::tryAcquire() { return tryAcquireAt(apr_time_now()); }

bool LogThrottle::tryAcquireAt(int64_t nowMicros) {
    if (lastMicros + static_cast<int64_t>(intervalSeconds) * 1000000 >= nowMicros) return false;
    lastMicros = nowMicros;
    return true;
}

const char* LogThrottle::getSuppressionNote() {
    if (note.isEmpty()) note.format("(suppressing for the next %d s)", intervalSeconds);
    return note.c_str();
}

}  // namespace util

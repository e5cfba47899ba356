// Lets a repeated problem through to the log at most once per interval and
// supplies the note that says how long it will stay quiet. Writes nothing
// itself; lives in its owner and is used under the owner's lock.
#pragma once

#include <cstdint>

#include "util/String.h"

namespace util {

class LogThrottle {
public:
    explicit LogThrottle(int32_t intervalSeconds) : lastMicros_(0), intervalSeconds_(intervalSeconds) {}

    // True when a message may be written now; the first call answers true.
    [[nodiscard]] bool tryAcquire();
    // The same at a given wall-clock time in microseconds.
    [[nodiscard]] bool tryAcquireAt(int64_t nowMicros);
    // "(suppressing for the next <interval> s)"; valid as long as the throttle.
    const char* getSuppressionNote();

private:
    int64_t lastMicros_;
    int32_t intervalSeconds_;
    String note_;
};

}  // namespace util

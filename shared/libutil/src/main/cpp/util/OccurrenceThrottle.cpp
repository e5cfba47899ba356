#include "util/OccurrenceThrottle.h"

#include "util/FormatDuration.h"

namespace util {

OccurrenceThrottle::OccurrenceThrottle(int64_t intervalMillis, bool startElapsed)
    : OccurrenceThrottle(intervalMillis, startElapsed, LocalClockProvider().getTimeMillis()) {}

OccurrenceThrottle::OccurrenceThrottle(int64_t intervalMillis, bool startElapsed, int64_t nowMillis)
    : last(startElapsed ? nowMillis - intervalMillis : nowMillis), count(0), lastCount(0), interval(intervalMillis) {}

bool OccurrenceThrottle::check(bool force) { return checkAt(force, clock.getTimeMillis()); }

bool OccurrenceThrottle::checkAt(bool force, int64_t nowMillis) {
    ++count;
    if (!force && nowMillis - last < interval) return false;
    lastCount = count;
    count = 0;
    last = nowMillis;
    return true;
}

std::string OccurrenceThrottle::getOccurrenceNote() const {
    if (lastCount < 2) return std::string();
    return "(occurred " + std::to_string(lastCount) + " times in the last " + formatDuration(interval) + ")";
}

}  // namespace util

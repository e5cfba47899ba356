/*
 * Adds up calls until the interval is over, then keeps the total for the note and counts from zero
 * again.
 */
#include "util/OccurrenceThrottle.h"

#include "util/FormatDuration.h"

namespace util {

OccurrenceThrottle::OccurrenceThrottle(int64_t intervalMillis, bool startElapsed)
    : OccurrenceThrottle(intervalMillis, startElapsed, LocalClockProvider().getTimeMillis()) {}

OccurrenceThrottle::OccurrenceThrottle(int64_t intervalMillis, bool startElapsed, int64_t nowMillis)
    : last_(startElapsed ? nowMillis - intervalMillis : nowMillis),
      count_(0),
      lastCount_(0),
      interval_(intervalMillis) {}

bool OccurrenceThrottle::check(bool force) { return checkAt(force, clock_.getTimeMillis()); }

bool OccurrenceThrottle::checkAt(bool force, int64_t nowMillis) {
    ++count_;
    // With interval_ 1000 and last_ 5000, a call at 5999 is counted but answers false; one at 6000
    // answers true and its total includes itself.
    if (!force && nowMillis - last_ < interval_) return false;
    lastCount_ = count_;
    count_ = 0;
    last_ = nowMillis;
    return true;
}

std::string OccurrenceThrottle::getOccurrenceNote() const {
    if (lastCount_ < 2) return std::string();
    return "(occurred " + std::to_string(lastCount_) + " times in the last " + formatDuration(interval_) + ")";
}

}  // namespace util

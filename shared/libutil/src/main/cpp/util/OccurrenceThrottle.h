// Counts how often something happens per interval and answers true once per
// interval, with a note telling how many occurrences the logged line stands
// for. Writes nothing itself; lives in its owner and is used under the
// owner's lock.
#pragma once

#include <cstdint>
#include <string>

#include "util/LocalClockProvider.h"

namespace util {

class OccurrenceThrottle {
public:
    // startElapsed: the first check answers true.
    OccurrenceThrottle(int64_t intervalMillis, bool startElapsed);
    // The same, starting at a given time in milliseconds since the epoch.
    OccurrenceThrottle(int64_t intervalMillis, bool startElapsed, int64_t nowMillis);

    // Counts one occurrence; true when the interval has passed (or force is
    // set), which starts a new interval.
    bool check(bool force);
    bool checkAt(bool force, int64_t nowMillis);
    // "" for fewer than 2 occurrences, else "(occurred <n> times in the last <duration>)".
    std::string getOccurrenceNote() const;
    uint64_t getLastCount() const { return lastCount_; }
    // The interval's length; owners that back off lengthen it.
    int64_t getIntervalMillis() const { return interval_; }
    void setIntervalMillis(int64_t intervalMillis) { interval_ = intervalMillis; }

private:
    LocalClockProvider clock_;
    int64_t last_;
    uint64_t count_;
    uint64_t lastCount_;
    int64_t interval_;
};

}  // namespace util

// Detects bursts of root paths between two regular traffic-management
// refreshes: the paths of the last observation span against the span before,
// and an exponential moving average of the path rate. The sampling controller
// owns one. Path-starting threads record events under a try-lock and skip
// the event when the send thread's check (or another event) holds it.
#pragma once

#include <cstdint>

#include <boost/noncopyable.hpp>

#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace correlation {

class Correlation;

class PathThroughputObserver : private boost::noncopyable {
public:
    static constexpr int64_t MAXIMUM_SPAN_MICROS = 60000000;

    explicit PathThroughputObserver(uint64_t now);

    // One path at now (microseconds of wall-clock time).
    void record(uint64_t now);
    // At most once per observation span ("adaptiveSamplingObservingTimespanSec",
    // 1 to 60 s): whether the path rate changed so much that the traffic
    // analysis must run at once. allPaths is the controller's count since its
    // restart; a count below the previous one starts the comparison afresh.
    // Requires: called from one thread at a time (the controller's refresh).
    bool refresh(Correlation& correlation, uint64_t allPaths, uint64_t threshold, uint64_t now);
    // The regular refresh also counts as a check.
    void setLastCheck(uint64_t now);

    // The moving average in paths per second.
    double getAverage();

private:
    void recordLocked(uint64_t now) KESTROVA_REQUIRES(lock_);

    util::SpinLock lock_;
    double periodSeconds_ KESTROVA_GUARDED_BY(lock_);
    double decayRate_ KESTROVA_GUARDED_BY(lock_);
    double average_ KESTROVA_GUARDED_BY(lock_);
    uint64_t lastEvent_ KESTROVA_GUARDED_BY(lock_);
    uint64_t lastAbsolute_ KESTROVA_GUARDED_BY(lock_);
    uint64_t lastAllPaths_ KESTROVA_GUARDED_BY(lock_);
    uint64_t lastAverage_ KESTROVA_GUARDED_BY(lock_);
    uint64_t lastCheck_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace correlation

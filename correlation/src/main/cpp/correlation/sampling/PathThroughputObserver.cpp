/*
 * Keeps a decaying average of path starts and compares it, together with the path count, from one
 * span to the next. record feeds the average; refresh, once a span has passed, stores the new
 * values as the base for the next comparison and decides whether the change is a burst. Until the
 * first refresh that gets past its span checks sets the decay rate, recorded events add nothing.
 * The spin lock guards all the state, and refresh evaluates its copied results after releasing it.
 */
#include "correlation/sampling/PathThroughputObserver.h"

#include <cmath>
#include <limits>

#include "correlation/Correlation.h"
#include "util/LockGuard.h"
#include "util/Log.h"

namespace correlation {

namespace {

// The signed percentage change from before to after; 0 when before is 0.
int64_t percentChange(uint64_t before, uint64_t after) {
    if (before == 0) return 0;
    const bool increase = after >= before;
    // 128 bits keep the multiplication by 100 from overflowing. From 200 to 50 the difference is
    // 150, which gives 75 and is returned as -75.
    const unsigned __int128 difference = increase ? after - before : before - after;
    const unsigned __int128 percent = difference * 100 / before;
    const int64_t bounded = percent > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())
                                ? std::numeric_limits<int64_t>::max()
                                : static_cast<int64_t>(percent);
    return increase ? bounded : -bounded;
}

int64_t magnitude(int64_t value) { return value < 0 ? -value : value; }

// A double that may be far outside the target range.
uint64_t truncate(double value) {
    // Written as a negation so that NaN also gives 0.
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

}  // namespace

PathThroughputObserver::PathThroughputObserver(uint64_t now)
    : periodSeconds_(0),
      decayRate_(0),
      average_(0),
      lastEvent_(0),
      lastAbsolute_(0),
      lastAllPaths_(0),
      lastAverage_(0),
      lastCheck_(now) {}

void PathThroughputObserver::record(uint64_t now) {
    // Path starts never wait for the observer: a busy lock drops this event.
    if (!lock_.tryLock()) return;
    recordLocked(now);
    lock_.unlock();
}

void PathThroughputObserver::recordLocked(uint64_t now) {
    // With a 10 s period the rate is 0.1, so ten quiet seconds shrink the average to about 37 %,
    // and a steady stream settles near its paths per second. If the clock stepped back there is no
    // decay, as the unsigned difference would wrap.
    if (now > lastEvent_) average_ *= std::exp(-decayRate_ * static_cast<double>(now - lastEvent_) / 1000000.0);
    average_ += decayRate_;
    lastEvent_ = now;
}

void PathThroughputObserver::setLastCheck(uint64_t now) {
    util::LockGuard guard(lock_);
    lastCheck_ = now;
}

double PathThroughputObserver::getAverage() {
    util::LockGuard guard(lock_);
    return average_;
}

bool PathThroughputObserver::refresh(Correlation& correlation, uint64_t allPaths, uint64_t threshold, uint64_t now) {
    const int32_t periodSeconds = correlation.getSettings().adaptiveSamplingObservingTimespanSec;
    const int64_t span = static_cast<int64_t>(periodSeconds) * 1000000;
    // Also protects the divisions below: the period is at least one second, and the maximum
    // divided by the span is at least 1.
    if (span < 1 || span > MAXIMUM_SPAN_MICROS) return false;

    uint64_t absolute;
    int64_t absoluteChange;
    uint64_t current;
    int64_t averageChange;
    {
        util::LockGuard guard(lock_);
        // The signed cast makes a clock that is behind the last check give a negative value, so
        // refresh waits instead of seeing a huge span.
        if (static_cast<int64_t>(now - lastCheck_) < span) return false;
        lastCheck_ = now;
        // A changed setting invalidates the average, since its old events were weighted with
        // another decay rate.
        if (static_cast<double>(periodSeconds) != periodSeconds_) {
            decayRate_ = 1.0 / periodSeconds;
            average_ = 0;
            lastEvent_ = 0;
            periodSeconds_ = periodSeconds;
        }
        // Decays the average up to now before it is read, so a span without paths shows as a drop.
        recordLocked(now);
        current = truncate(average_);
        if (allPaths < lastAllPaths_) {
            // The controller restarted its count: start again from here and
            // keep the last full span for the next comparison.
            lastAllPaths_ = allPaths;
            lastAverage_ = current;
            return false;
        }
        absolute = allPaths - lastAllPaths_;
        absoluteChange = percentChange(lastAbsolute_, absolute);
        averageChange = percentChange(lastAverage_, current);
        const bool firstValues = lastAbsolute_ == 0 && lastAverage_ == 0;
        lastAllPaths_ = allPaths;
        lastAbsolute_ = absolute;
        lastAverage_ = current;
        if (firstValues) return false;
    }

    // Scales the threshold from 60 s to the span: with 10 s the divisor is 6, so a threshold of
    // 600 becomes 100 paths.
    const uint64_t thresholdPerSpan = threshold / static_cast<uint64_t>(MAXIMUM_SPAN_MICROS / span);
    // A fall is at most 100 %, so the first test needs a rise: from 100 paths, 601 triggers and
    // 600 does not. The second test also reacts to a falling average, but only with enough paths
    // in the span.
    const bool burst =
        magnitude(absoluteChange) > 500 || (absolute >= thresholdPerSpan && magnitude(averageChange) > 25);
    if (!burst) return false;
    util::Log* log = correlation.getLog();
    if (correlation.isDebug(CorrelationDebugLogFlags::ADAPTIVE_SAMPLING) && log != nullptr &&
        log->isEnabled(util::Log::LOG_DEBUG)) {
        log->logf(util::Log::LOG_DEBUG,
                  "PathThroughputObserver Trigger Refresh (Period=%u): Paths/sec: Absolute=%lu => %d %% --- "
                  "ExpMoveAvg=%u => %d %%",
                  static_cast<unsigned>(periodSeconds), static_cast<unsigned long>(absolute / periodSeconds),
                  static_cast<int>(absoluteChange), static_cast<unsigned>(current), static_cast<int>(averageChange));
    }
    return true;
}

}  // namespace correlation

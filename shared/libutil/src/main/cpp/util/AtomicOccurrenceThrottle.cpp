/*
 * Each call adds itself to a shared counter, then compares the time with that of the last report.
 * The caller that moves this time forward takes the whole count.
 */
#include "util/AtomicOccurrenceThrottle.h"

#include "util/LocalClockProvider.h"

namespace util {

// Half the minimum makes the first call due at once, yet leaves room for nowMillis - last without
// overflow.
AtomicOccurrenceThrottle::AtomicOccurrenceThrottle(std::int64_t intervalMillis)
    : interval_(intervalMillis), lastReport_(INT64_MIN / 2), pending_(0) {}

bool AtomicOccurrenceThrottle::count(std::uint32_t& occurrences) {
    return countAt(LocalClockProvider().getTimeMillis(), occurrences);
}

bool AtomicOccurrenceThrottle::countAt(std::int64_t nowMillis, std::uint32_t& occurrences) {
    pending_.fetch_add(1, std::memory_order_relaxed);
    std::int64_t last = lastReport_.load(std::memory_order_relaxed);
    if (nowMillis - last < interval_) return false;
    // One caller wins the interval; the others keep counting into the next report.
    if (!lastReport_.compare_exchange_strong(last, nowMillis, std::memory_order_acq_rel)) return false;
    occurrences = pending_.exchange(0, std::memory_order_acq_rel);
    return true;
}

}  // namespace util

/*
 * Lets a budget of MAXIMUM warnings through, then suppresses them until more than
 * RESTART_INTERVAL_MILLIS has passed since the last one granted, when the budget is refilled.
 * Suppressed warnings are counted for the restart message. The state is a set of separate relaxed
 * atomics, so check() itself takes no lock.
 */
#include "correlation/detail/WarningLimiter.h"

#include "correlation/detail/CoarseClock.h"
#include "util/FormatDuration.h"
#include "util/Log.h"

namespace correlation {

WarningLimiter::WarningLimiter() : remaining_(MAXIMUM), skipped_(0), stopped_(false), lastTime_(getCoarseClock()) {}

bool WarningLimiter::takeOne() {
    uint32_t remaining = remaining_.load(std::memory_order_relaxed);
    while (remaining > 0) {
        // A failed exchange reloads remaining, so the loop ends at 0 and the budget cannot wrap
        // below it.
        if (remaining_.compare_exchange_weak(remaining, remaining - 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

bool WarningLimiter::check(bool letEverythingThrough, util::Log* log) {
    if (letEverythingThrough) return true;
    const uint32_t now = getCoarseClock();
    if (takeOne()) {
        lastTime_.store(now, std::memory_order_relaxed);
        return true;
    }
    if (!stopped_.exchange(true, std::memory_order_relaxed)) {
        KESTROVA_LOGF(log, util::Log::LOG_INFO,
                      "Stopped logging of Correlation-Warnings because limitation of %u warnings has been reached.",
                      MAXIMUM);
    }
    const uint32_t last = lastTime_.load(std::memory_order_relaxed);
    // With a last time of 100 and a now of 90, the unsigned difference below would be 4294967286
    // and could restart logging at once, so the wait begins again from now.
    if (now < last) {
        lastTime_.store(now, std::memory_order_relaxed);
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (now - last > RESTART_INTERVAL_MILLIS) {
        // One thread restarts; the others that raced it count as skipped.
        uint32_t expected = last;
        if (lastTime_.compare_exchange_strong(expected, now, std::memory_order_relaxed)) {
            KESTROVA_LOGF(
                log, util::Log::LOG_INFO, "Restart logging of Correlation-Warnings after %s, %u skipped warnings",
                util::formatDuration(RESTART_INTERVAL_MILLIS).c_str(), skipped_.load(std::memory_order_relaxed));
            skipped_.store(0, std::memory_order_relaxed);
            remaining_.store(MAXIMUM, std::memory_order_relaxed);
            stopped_.store(false, std::memory_order_relaxed);
            return true;
        }
    }
    skipped_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

}  // namespace correlation

// Counts failures from many threads and lets one report through per interval,
// with the number of failures it stands for. Lock-free (atomics only), so a
// producer on a hot path never waits for another. Lives in its owner; any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace util {

class AtomicOccurrenceThrottle {
public:
    // The first failure is reported at once.
    explicit AtomicOccurrenceThrottle(std::int64_t intervalMillis);

    // Counts one failure. True for exactly one caller once the interval has
    // passed since the last report; occurrences then holds the failures
    // counted since that report, this one included.
    [[nodiscard]] bool count(std::uint32_t& occurrences);
    [[nodiscard]] bool countAt(std::int64_t nowMillis, std::uint32_t& occurrences);
    // The failures counted since the last report, reset: for a last report at
    // the owner's stop.
    std::uint32_t takePending() { return pending_.exchange(0, std::memory_order_acq_rel); }

private:
    const std::int64_t interval_;
    std::atomic<std::int64_t> lastReport_;
    std::atomic<std::uint32_t> pending_;
};

}  // namespace util

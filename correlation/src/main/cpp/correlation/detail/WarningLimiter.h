// Lets at most 100 correlation warnings through, then stays silent (counting
// what it suppresses) until 12 hours have passed on the coarse clock. Lives in
// the engine; used from every thread without a lock: the remaining count is
// taken with a compare-and-swap and never wraps, the other fields need not be
// exact under races.
#pragma once

#include <atomic>
#include <cstdint>

namespace util {
class Log;
}

namespace correlation {

class WarningLimiter {
public:
    static constexpr uint32_t MAXIMUM = 100;
    static constexpr uint32_t RESTART_INTERVAL_MILLIS = 43200000;

    WarningLimiter();

    // Whether a warning may be logged now. letEverythingThrough: the engine's
    // "debugLogWarningsCorrelationNative" flag; nothing is counted then. log
    // (may be null) receives the stopping and restarting lines at info.
    [[nodiscard]] bool check(bool letEverythingThrough, util::Log* log);

    uint32_t getRemaining() const { return remaining_.load(std::memory_order_relaxed); }
    uint32_t getSkipped() const { return skipped_.load(std::memory_order_relaxed); }

private:
    // Takes one of the remaining warnings; false when none is left.
    [[nodiscard]] bool takeOne();

    std::atomic<uint32_t> remaining_;
    std::atomic<uint32_t> skipped_;
    std::atomic<bool> stopped_;
    std::atomic<uint32_t> lastTime_;
};

}  // namespace correlation

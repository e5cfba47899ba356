// Decides when a running sub-path has been idle too long and must end as
// timed out: after the path time-out, or, for up to maxLongRunningPaths of
// them at once, after the longer long-running time-out. Lives in the engine;
// used by the starting and ending threads and the sender's sweep at once
// (the long-running count changes only atomically).
#pragma once

#include <atomic>
#include <cstdint>

namespace correlation {

class Correlation;
class SubPath;

class TimeoutHandler {
public:
    TimeoutHandler() : currentLong_(0) {}

    void pathStarted(Correlation& engine, SubPath& path);
    void pathEnded(Correlation& engine, SubPath& path);
    // now: the coarse clock in milliseconds.
    bool isTimedOut(Correlation& engine, SubPath& path, uint32_t now);
    uint32_t getCurrentLong() const { return currentLong_.load(std::memory_order_relaxed); }
    // The limit warning goes out once per process; a test that expects it
    // re-arms it, as whichever test ran before may have used it up.
    static void rearmLimitWarningForTest();

private:
    std::atomic<uint32_t> currentLong_;
};

}  // namespace correlation

// Times the 60-second refresh of adaptive traffic management and, in a
// cluster, connects a process to the shared sampling block: workers count
// into it, the companion owns it and rolls its period. The sampling
// controller is one; the companion's multi-process handler keeps another.
// The refreshing thread (the send thread, or the companion's receiver) calls
// isRefreshDue, resetCounter and refreshIfDue; the block may be set from any
// thread before or while paths are counted.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/noncopyable.hpp>

#include "correlation/sampling/SharedSamplingBlock.h"
#include "correlation/sampling/WallClock.h"

namespace correlation {

class SamplingRefresher : private boost::noncopyable {
public:
    static constexpr uint64_t REFRESH_INTERVAL_MICROS = 60000000;

    explicit SamplingRefresher(WallClock clock = &systemWallClockMicros);
    virtual ~SamplingRefresher();

    // Joins the cluster's block (null leaves it). owns: this process rolls
    // the shared period; countsInto: every counted root path is added to it.
    // Requires: the block outlives the refresher.
    void setSharedBlock(SharedSamplingBlock* block, bool owns, bool countsInto);

    // True, and the refresh clock restarted, when more than 60 s passed since
    // the last refresh. The first call takes the shared period's start (or
    // now, without a block) as the last refresh.
    bool isRefreshDue();
    // Rolls the shared period; only where this process owns the block.
    void resetCounter();
    // resetCounter when a refresh is due.
    void refreshIfDue();

    SharedSamplingBlock* getSharedBlock() const { return sharedBlock_.load(std::memory_order_acquire); }
    bool ownsSharedBlock() const { return ownsSharedBlock_.load(std::memory_order_relaxed); }
    bool countsIntoSharedBlock() const { return countsIntoSharedBlock_.load(std::memory_order_relaxed); }
    uint64_t getLastRefresh() const { return lastRefresh_.load(std::memory_order_relaxed); }
    void setLastRefresh(uint64_t micros) { lastRefresh_.store(micros, std::memory_order_relaxed); }

protected:
    uint64_t now() const { return clock_(); }
    // The block when this process counts into it, else null.
    SharedSamplingBlock* countingBlock() const { return countsIntoSharedBlock() ? getSharedBlock() : nullptr; }

private:
    const WallClock clock_;
    std::atomic<SharedSamplingBlock*> sharedBlock_;
    std::atomic<bool> ownsSharedBlock_;
    std::atomic<bool> countsIntoSharedBlock_;
    // 0 until the first check.
    std::atomic<uint64_t> lastRefresh_;
};

}  // namespace correlation

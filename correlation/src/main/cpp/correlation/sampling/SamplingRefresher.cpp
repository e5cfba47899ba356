/*
 * Keeps the refresh clock and the link to the shared block. A true result from isRefreshDue uses
 * up that refresh, because the clock is restarted before it returns, so the caller that gets it
 * has to do the work.
 */
#include "correlation/sampling/SamplingRefresher.h"

namespace correlation {

SamplingRefresher::SamplingRefresher(WallClock clock)
    : clock_(clock), sharedBlock_(nullptr), ownsSharedBlock_(false), countsIntoSharedBlock_(false), lastRefresh_(0) {}

SamplingRefresher::~SamplingRefresher() = default;

void SamplingRefresher::setSharedBlock(SharedSamplingBlock* block, bool owns, bool countsInto) {
    ownsSharedBlock_.store(owns, std::memory_order_relaxed);
    countsIntoSharedBlock_.store(countsInto, std::memory_order_relaxed);
    // Stored last and with release, so a thread that loads this block through getSharedBlock also
    // sees the two flags set above.
    sharedBlock_.store(block, std::memory_order_release);
}

bool SamplingRefresher::isRefreshDue() {
    const uint64_t current = now();
    uint64_t last = getLastRefresh();
    if (last == 0) {
        // A worker's analyses fall more than 60 s after the shared period began.
        const SharedSamplingBlock* block = getSharedBlock();
        last = block != nullptr ? block->getPeriodStart() : current;
        setLastRefresh(last);
    }
    // Exactly 60 seconds is not yet due.
    if (current - last <= REFRESH_INTERVAL_MICROS) return false;
    setLastRefresh(current);
    return true;
}

void SamplingRefresher::resetCounter() {
    SharedSamplingBlock* block = getSharedBlock();
    if (block == nullptr || !ownsSharedBlock()) return;
    block->rollPeriod(now());
}

void SamplingRefresher::refreshIfDue() {
    if (isRefreshDue()) resetCounter();
}

}  // namespace correlation

// The 16-byte sampling block that the processes of a cluster share: root paths
// of the previous and of the current period and the period's start. The
// multi-process handler places it in shared memory before it forks the
// workers; workers count into it, the companion rolls its period. Every
// access is one lock-free atomic operation, so any thread of any process may
// call.
#pragma once

#include <atomic>
#include <cstdint>

namespace correlation {

class SharedSamplingBlock {
public:
    // Requires: the memory is not yet shared.
    explicit SharedSamplingBlock(uint64_t periodStart)
        : lastPeriodPaths_(0), currentPeriodPaths_(0), periodStart_(periodStart) {}
    SharedSamplingBlock(const SharedSamplingBlock&) = delete;
    SharedSamplingBlock& operator=(const SharedSamplingBlock&) = delete;

    uint32_t getLastPeriodPaths() const { return lastPeriodPaths_.load(std::memory_order_relaxed); }
    uint32_t getCurrentPeriodPaths() const { return currentPeriodPaths_.load(std::memory_order_relaxed); }
    uint64_t getPeriodStart() const { return periodStart_.load(std::memory_order_relaxed); }

    void countPath() { currentPeriodPaths_.fetch_add(1, std::memory_order_relaxed); }

    // The current count becomes the last period's and counting starts again
    // at now. One exchange moves the count, so that no worker's increment is
    // lost between the copy and the clearing.
    void rollPeriod(uint64_t now) {
        lastPeriodPaths_.store(currentPeriodPaths_.exchange(0, std::memory_order_seq_cst), std::memory_order_seq_cst);
        periodStart_.store(now, std::memory_order_seq_cst);
    }

private:
    std::atomic<uint32_t> lastPeriodPaths_;
    std::atomic<uint32_t> currentPeriodPaths_;
    std::atomic<uint64_t> periodStart_;
};

static_assert(sizeof(SharedSamplingBlock) == 16, "the cluster's shared layout");
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "shared between processes, so no hidden lock");

}  // namespace correlation

/*
 * Spreads keep and drop decisions evenly over a stream of draws by moving one running balance up
 * and down by two integer weights. The visit sampler decides whether a visit is kept; the
 * multiplier sampler then picks between two neighbouring whole numbers so that their average meets
 * the exact ratio. Weights and balance are separate relaxed atomics, so a draw made during a
 * change may combine old and new values.
 */
#include "uem/Percentage.h"

#include <limits>

namespace uem {

namespace {

std::int32_t greatestCommonDivisor(std::int32_t a, std::int32_t b) {
    while (b != 0) {
        const std::int32_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

std::int32_t bounded(std::int32_t percentage) {
    if (percentage < 0) return 0;
    return percentage > Percentage::ALL ? Percentage::ALL : percentage;
}

}  // namespace

PercentageSampler::PercentageSampler(std::int32_t value, std::int32_t keep, std::int32_t drop, std::int32_t balance)
    : value_(value), keep_(keep), drop_(drop), balance_(balance) {}

PercentageSampler::PercentageSampler(const PercentageSampler& other) { *this = other; }

PercentageSampler& PercentageSampler::operator=(const PercentageSampler& other) {
    value_.store(other.value_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    keep_.store(other.keep_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    drop_.store(other.drop_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    balance_.store(other.balance_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

void PercentageSampler::setPercentage(std::int32_t percentage) {
    std::int32_t keep = 0;
    std::int32_t drop = 0;
    if (percentage >= Percentage::ALL) {
        keep = 1;
    } else if (percentage <= 0) {
        drop = 1;
    } else {
        const std::int32_t divisor = greatestCommonDivisor(percentage, Percentage::ALL - percentage);
        keep = percentage / divisor;
        drop = (Percentage::ALL - percentage) / divisor;
    }
    value_.store(percentage, std::memory_order_relaxed);
    keep_.store(keep, std::memory_order_relaxed);
    drop_.store(drop, std::memory_order_relaxed);
}

// Dropping takes keep_ off the balance and keeping adds drop_, so a full cycle ends where it
// began. With keep 3, drop 7 and a start at 0 the balance runs 0, -3, 4, 1, -2, 5, 2, -1, 6, 3, 0:
// ten draws, with the three negative values kept.
bool PercentageSampler::next() {
    std::int32_t balance = balance_.load(std::memory_order_relaxed);
    for (;;) {
        const bool keep = balance < 0;
        const std::int32_t next =
            keep ? balance + drop_.load(std::memory_order_relaxed) : balance - keep_.load(std::memory_order_relaxed);
        if (balance_.compare_exchange_weak(balance, next, std::memory_order_relaxed)) return !keep;
    }
}

// At 100 % the drop weight is 0, so a start at -1 stays negative and the first visit is kept too;
// a start at 0 would drop it.
Percentage::Percentage(std::int32_t percentage)
    : visits_(bounded(percentage), bounded(percentage), ALL - bounded(percentage),
              bounded(percentage) == ALL ? -1 : 0) {
    const std::int32_t a = bounded(percentage);
    if (a == 0) {
        multiplier_ = PercentageSampler(0, 0, 0, -1);
    } else {
        // 30000 gives base 3 with weights 10000 and 20000: of three kept visits one counts 4 and
        // two count 3, ten in all.
        multiplier_ = PercentageSampler(ALL / a, ALL % a, a - ALL % a, 0);
    }
}

void Percentage::setPercentage(std::int32_t percentage) { visits_.setPercentage(bounded(percentage)); }

std::pair<bool, std::int32_t> Percentage::sampleVisit() {
    if (visits_.next()) return {false, 0};
    const std::int32_t base = multiplier_.getValue();
    return {true, multiplier_.next() ? base : base + 1};
}

bool Percentage::isSampledOut(std::atomic<std::int32_t>& counter) const {
    std::int32_t value = counter.load(std::memory_order_relaxed);
    while (!counter.compare_exchange_weak(value, value == std::numeric_limits<std::int32_t>::max() ? 0 : value + 1,
                                          std::memory_order_relaxed)) {
    }
    const std::int64_t keep = visits_.getKeep();
    const std::int64_t total = keep + visits_.getDrop();
    // A reader that meets setPercentage on its way from 100 % to 0 can see both weights as 0,
    // which the modulo must not get.
    if (total == 0) return false;
    return value % total >= keep;
}

}  // namespace uem

// A visit percentage in thousandths of a percent (100000 = every visit) with
// its lock-free samplers: the visit sampler keeps exactly the configured share
// of a stream of draws, spread evenly, and the multiplier sampler says how
// many visits each kept one stands for. Lives in the webserver configuration
// (one per percentage setting); any request thread may draw at the same time.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace uem {

class PercentageSampler {
public:
    PercentageSampler() = default;
    PercentageSampler(std::int32_t value, std::int32_t keep, std::int32_t drop, std::int32_t balance);
    PercentageSampler(const PercentageSampler& other);
    PercentageSampler& operator=(const PercentageSampler& other);

    // Sets the percentage and its weights reduced by their greatest common
    // divisor (30000 gives keep 3, drop 7); the balance stays.
    void setPercentage(std::int32_t percentage);
    // One draw; true means dropped.
    bool next();

    std::int32_t getValue() const { return value_.load(std::memory_order_relaxed); }
    std::int32_t getKeep() const { return keep_.load(std::memory_order_relaxed); }
    std::int32_t getDrop() const { return drop_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int32_t> value_{0};
    std::atomic<std::int32_t> keep_{0};
    std::atomic<std::int32_t> drop_{0};
    std::atomic<std::int32_t> balance_{0};
};

class Percentage {
public:
    static constexpr std::int32_t ALL = 100000;

    explicit Percentage(std::int32_t percentage = ALL);

    // Drops the value outside 0..100000 to its bound.
    void setPercentage(std::int32_t percentage);
    std::int32_t getValue() const { return visits_.getValue(); }
    // The visit sampler's weights: of every keep + drop draws, keep are kept.
    std::pair<std::int32_t, std::int32_t> getSamplingCounts() const { return {visits_.getKeep(), visits_.getDrop()}; }
    // Below 100 %: the visit sampler drops some draws.
    bool isBelowAll() const { return visits_.getDrop() != 0; }

    // One visit draw: (kept, multiplier); a dropped visit has multiplier 0.
    std::pair<bool, std::int32_t> sampleVisit();
    // One draw on a shared counter: of every keep + drop consecutive counter
    // values the first keep are kept. True means sampled out. The counter
    // wraps to 0 after 2147483647.
    bool isSampledOut(std::atomic<std::int32_t>& counter) const;

private:
    PercentageSampler visits_;
    PercentageSampler multiplier_;
};

// A throttle is a percentage built fresh from its rate, both samplers from
// their start; configurations replace one whole, through the samplers' atomics,
// while request threads draw from it.
using MultiThrottle = Percentage;

}  // namespace uem

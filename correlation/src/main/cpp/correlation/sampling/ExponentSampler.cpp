/*
 * Runs each window as a call counter plus a countdown. startWindow sets the size and resets the
 * count, drawOffset picks a random start for the countdown, and shouldSample reports the call that
 * finds it at zero. Changing the exponent starts a new window, so the offset always fits the size.
 */
#include "correlation/sampling/ExponentSampler.h"

#include <boost/random/uniform_int_distribution.hpp>

#include "util/LockGuard.h"
#include "util/RandomSeed.h"

namespace correlation {

void ExponentSampler::init(uint32_t exponent) {
    // Nobody else sees the sampler yet.
    startWindow(exponent);
}

void ExponentSampler::startWindow(uint32_t exponent) {
    if (exponent > MAXIMUM_EXPONENT) exponent = MAXIMUM_EXPONENT;
    exponent_.store(exponent, std::memory_order_relaxed);
    count_ = 0;
    drawOffset(exponent);
}

void ExponentSampler::drawOffset(uint32_t exponent) {
    boost::random::uniform_int_distribution<uint32_t> distribution(0, (1u << exponent) - 1);
    offset_ = distribution(util::getMersenneTwister());
}

uint32_t ExponentSampler::setExponent(uint32_t exponent) {
    util::LockGuard guard(lock_);
    startWindow(exponent);
    return exponent_.load(std::memory_order_relaxed);
}

void ExponentSampler::decreaseExponent() {
    util::LockGuard guard(lock_);
    const uint32_t exponent = exponent_.load(std::memory_order_relaxed);
    if (exponent == 0) return;
    startWindow(exponent - 1);
}

bool ExponentSampler::shouldSample() {
    if (getExponent() == 0) return true;
    util::LockGuard guard(lock_);
    // Read again under the lock, because another thread may have changed the exponent since the
    // check above.
    const uint32_t exponent = exponent_.load(std::memory_order_relaxed);
    const bool sampled = offset_ == 0;
    // After the hit the unsigned offset wraps to 2^32 - 1 and cannot reach zero again within a
    // window of at most 2^15 calls. With exponent 2 and offset 1, only the second of four calls is
    // sampled.
    --offset_;
    ++count_;
    // 2^32 is a multiple of every multiplicity, so the count may wrap.
    if ((count_ & ((1u << exponent) - 1)) == 0) drawOffset(exponent);
    return sampled;
}

}  // namespace correlation

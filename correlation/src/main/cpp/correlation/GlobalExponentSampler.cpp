/*
 * Draws the position of the taken path when a block begins and counts the calls down to it; set
 * starts a new block.
 */
#include "correlation/GlobalExponentSampler.h"

#include "util/LockGuard.h"

namespace correlation {

GlobalExponentSampler::GlobalExponentSampler() : exponent_(0), calls_(0), countdown_(0), generator_(std::random_device()()) {}

uint32_t GlobalExponentSampler::set(uint32_t exponent) {
    util::LockGuard guard(lock_);
    exponent_ = exponent < MAXIMUM_EXPONENT ? exponent : MAXIMUM_EXPONENT;
    calls_ = 0;
    drawCountdown();
    return exponent_;
}

void GlobalExponentSampler::drawCountdown() {
    std::uniform_int_distribution<uint64_t> distribution(0, (uint64_t(1) << exponent_) - 1);
    countdown_ = distribution(generator_);
}

bool GlobalExponentSampler::take() {
    util::LockGuard guard(lock_);
    if (exponent_ == 0) return true;
    const bool taken = countdown_ == 0;
    // With exponent 2 and a draw of 1, the second of four calls is taken; the countdown then wraps
    // to a huge value and cannot hit 0 before the redraw.
    --countdown_;
    ++calls_;
    if (calls_ % (uint64_t(1) << exponent_) == 0) drawCountdown();
    return taken;
}

}  // namespace correlation

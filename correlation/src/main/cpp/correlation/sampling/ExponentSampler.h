// Samples one call in every window of 2^exponent calls, at a random place in
// the window. The engine's global traffic management and every sampling entry
// own one; any thread may ask (a spin lock guards the window, an exponent of
// 0 answers without it).
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/noncopyable.hpp>

#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace correlation {

class ExponentSampler : private boost::noncopyable {
public:
    static constexpr uint32_t MAXIMUM_EXPONENT = 15;

    // Exponent 0: every call is sampled.
    ExponentSampler() : exponent_(0), count_(0), offset_(0) {}
    explicit ExponentSampler(uint32_t exponent) : ExponentSampler() { init(exponent); }

    // Sets min(exponent, 15) and starts a new window.
    // Requires: no other thread uses the sampler yet.
    void init(uint32_t exponent) KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    // init under the lock; returns the exponent in force (clamped to 15).
    uint32_t setExponent(uint32_t exponent);
    // Lowers a non-zero exponent by one and starts a new window; 0 stays as it is.
    void decreaseExponent();
    // Whether this call is the sampled one of its window.
    bool shouldSample();

    uint32_t getExponent() const { return exponent_.load(std::memory_order_relaxed); }
    uint32_t getMultiplicity() const { return 1u << getExponent(); }

private:
    void startWindow(uint32_t exponent) KESTROVA_REQUIRES(lock_);
    void drawOffset(uint32_t exponent) KESTROVA_REQUIRES(lock_);

    util::SpinLock lock_;
    // Written under the lock, read without it for the answer of exponent 0.
    std::atomic<uint32_t> exponent_;
    uint32_t count_ KESTROVA_GUARDED_BY(lock_);
    uint32_t offset_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace correlation

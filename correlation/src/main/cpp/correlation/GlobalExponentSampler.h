// Global traffic management of root paths: with exponent e, one path in every
// block of 2^e is taken, at a random place within the block. Lives in the
// engine; any thread (spin lock).
#pragma once

#include <cstdint>
#include <random>

#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace correlation {

class GlobalExponentSampler {
public:
    static constexpr uint32_t MAXIMUM_EXPONENT = 15;

    GlobalExponentSampler();
    // Applies min(exponent, 15) and returns it.
    uint32_t set(uint32_t exponent);
    // Whether the current path is taken.
    bool take();

private:
    void drawCountdown() KESTROVA_REQUIRES(lock_);

    util::SpinLock lock_;
    uint32_t exponent_ KESTROVA_GUARDED_BY(lock_);
    uint64_t calls_ KESTROVA_GUARDED_BY(lock_);
    uint64_t countdown_ KESTROVA_GUARDED_BY(lock_);
    std::mt19937 generator_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace correlation

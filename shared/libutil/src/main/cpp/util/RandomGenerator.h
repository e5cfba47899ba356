// A small, fast, non-cryptographic source of random bytes: Marsaglia's
// multiply-with-carry generator, seeded per instance from the clock, the
// process id and a process-wide counter. Owned by its user; any thread may
// draw bytes (a spin lock serialises the state).
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/CompactSpinLock.h"

namespace util {

class RandomGenerator {
public:
    RandomGenerator() { init(); }

    // Seeds the generator.
    void init() KESTROVA_EXCLUDES(lock_);
    void nextBytes(void* buffer, std::size_t count) KESTROVA_EXCLUDES(lock_);

    std::uint32_t getZ() const KESTROVA_EXCLUDES(lock_);
    std::uint32_t getW() const KESTROVA_EXCLUDES(lock_);

private:
    std::uint32_t step() KESTROVA_REQUIRES(lock_);

    mutable CompactSpinLock lock_;
    std::uint32_t z_ KESTROVA_GUARDED_BY(lock_) = 0;
    std::uint32_t w_ KESTROVA_GUARDED_BY(lock_) = 0;
};

}  // namespace util

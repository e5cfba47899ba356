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

    // Seeds the generator. Requires: not yet shared with other threads.
    void init();
    void nextBytes(void* buffer, std::size_t count);

    std::uint32_t getZ() const { return z_; }
    std::uint32_t getW() const { return w_; }

private:
    std::uint32_t step();

    CompactSpinLock lock_;
    std::uint32_t z_ = 0;
    std::uint32_t w_ = 0;
};

}  // namespace util

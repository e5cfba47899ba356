// The random path infos (0 to 255) that path starts on any thread give their
// sub-paths, from one generator seeded by the system's random device. Owned by
// the engine.
#pragma once

#include <cstdint>
#include <random>

#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace correlation {

class RandomPathInfo {
public:
    // Throws std::runtime_error when the random device cannot be read.
    RandomPathInfo();
    RandomPathInfo(const RandomPathInfo&) = delete;
    RandomPathInfo& operator=(const RandomPathInfo&) = delete;

    int32_t next() KESTROVA_EXCLUDES(lock_);

private:
    // Path starts on several threads draw from the one generator.
    util::SpinLock lock_;
    std::mt19937 random_ KESTROVA_GUARDED_BY(lock_);
    std::uniform_int_distribution<int32_t> distribution_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace correlation

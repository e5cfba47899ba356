/*
 * Seeds a Mersenne Twister once from the random device; each draw advances it, so next() holds the
 * lock.
 */
#include "correlation/detail/RandomPathInfo.h"

#include "util/LockGuard.h"

namespace correlation {

RandomPathInfo::RandomPathInfo() : random_(5489u), distribution_(0, 255) {
    std::random_device source("default");
    random_.seed(source());
}

int32_t RandomPathInfo::next() {
    util::LockGuard guard(lock_);
    return distribution_(random_);
}

}  // namespace correlation

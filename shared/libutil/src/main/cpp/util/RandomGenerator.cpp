/*
 * Runs two multiply-with-carry sequences, z and w, and joins them into 32-bit words that nextBytes
 * copies out. Seeding varies w, while z starts from a constant.
 */
#include "util/RandomGenerator.h"

#include <sys/time.h>

#include <atomic>
#include <cstring>

#include "util/LockGuard.h"
#include "util/ProcessThreadId.h"

namespace util {

namespace {

std::atomic<std::uint32_t> seedCounter{0};

}  // namespace

void RandomGenerator::init() {
    LockGuard guard(lock_);
    z_ = 0;
    w_ = 0;
    timeval now;
    gettimeofday(&now, nullptr);
    const std::uint64_t t = static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_usec);
    const std::uint32_t x = (static_cast<std::uint32_t>(util::getpid()) ^ static_cast<std::uint32_t>(t) ^
                             static_cast<std::uint32_t>(t >> 32)) *
                            7u;
    // fetch_add returns the value before the addition, so two instances with the same x still
    // differ: from a counter of 0 they get x and then 2x.
    w_ = x + seedCounter.fetch_add(x);
    z_ = 0x159a55e5u;
}

std::uint32_t RandomGenerator::getZ() const {
    LockGuard guard(lock_);
    return z_;
}

std::uint32_t RandomGenerator::getW() const {
    LockGuard guard(lock_);
    return w_;
}

std::uint32_t RandomGenerator::step() {
    z_ = 36969u * (z_ & 0xffffu) + (z_ >> 16);
    w_ = 18000u * (w_ & 0xffffu) + (w_ >> 16);
    return (z_ << 16) + w_;
}

void RandomGenerator::nextBytes(void* buffer, std::size_t count) {
    if (count == 0) return;
    LockGuard guard(lock_);
    unsigned char* out = static_cast<unsigned char*>(buffer);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::uint32_t value = step();
        std::memcpy(out + i, &value, 4);
    }
    if (i < count) {
        // The tail takes one more word, low byte first: 10 bytes use two whole words and two bytes
        // of a third, whose rest is dropped.
        std::uint32_t value = step();
        for (; i < count; ++i) {
            out[i] = static_cast<unsigned char>(value);
            value >>= 8;
        }
    }
}

}  // namespace util

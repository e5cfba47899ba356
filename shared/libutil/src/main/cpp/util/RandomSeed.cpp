/*
 * Hands out seeds by atomically advancing one shared counter, and keeps a lazily seeded generator
 * in thread-local storage, so drawing numbers needs no lock.
 */
#include "util/RandomSeed.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <memory>

namespace util {

namespace {

uint32_t initialSeedBase() {
    timeval now;
    gettimeofday(&now, nullptr);
    const uint64_t micros = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
    return static_cast<uint32_t>(static_cast<uint64_t>(::getpid()) + micros);
}

// A function-local static is initialised once even when several threads make the first call
// together.
std::atomic<uint32_t>& seedBase() {
    static std::atomic<uint32_t> base(initialSeedBase());
    return base;
}

}  // namespace

uint32_t nextRandomSeed() { return seedBase().fetch_add(16777619u); }

boost::random::mt19937& getMersenneTwister() {
    thread_local std::unique_ptr<boost::random::mt19937> generator;
    if (!generator) generator.reset(new boost::random::mt19937(nextRandomSeed()));
    return *generator;
}

}  // namespace util

// Seeds that differ between threads and processes, and one Mersenne Twister per
// thread for sampling and id creation. Any thread may call these; a generator
// belongs to the thread that asked for it.
#pragma once

#include <cstdint>

#include <boost/random/mersenne_twister.hpp>

namespace util {

// The next seed of the process-wide sequence base, base + 16777619, ...; the
// base is the process id plus the wall-clock microseconds at first use.
uint32_t nextRandomSeed();

// The calling thread's generator, seeded from nextRandomSeed on first use and
// freed when the thread exits.
boost::random::mt19937& getMersenneTwister();

}  // namespace util

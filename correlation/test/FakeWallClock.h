// A wall clock that tests move by hand, for the sampling code's clock seam.
#pragma once

#include <atomic>
#include <cstdint>

namespace correlationtest {

inline std::atomic<uint64_t>& fakeWallClockNow() {
    static std::atomic<uint64_t> now{1700000000000000ULL};
    return now;
}

inline uint64_t fakeWallClock() { return fakeWallClockNow().load(); }

inline void advanceWallClock(uint64_t micros) { fakeWallClockNow().fetch_add(micros); }

}  // namespace correlationtest

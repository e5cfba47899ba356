// A wall clock that tests move by hand.
#pragma once

#include <atomic>
#include <cstdint>

#include "util/IClockProvider.h"

namespace mqtest {

// Time stands still until a test advances it, so elapsed times are exact. Everything is stored in
// microseconds: advanceMillis(5) adds 5000.
class FakeClock : public util::IClockProvider {
public:
    explicit FakeClock(int64_t micros = 1700000000LL * 1000000) : micros_(micros) {}
    int64_t getTimeMicros() override { return micros_.load(); }
    int64_t getTimeMillis() override { return micros_.load() / 1000; }
    // There is no cluster time here, so a local time comes back unchanged.
    int64_t getTimeMillis(int64_t localMillis) override { return localMillis; }
    bool hasClusterTime() override { return false; }

    void advanceMillis(int64_t millis) { micros_ += millis * 1000; }
    void advanceSeconds(int64_t seconds) { micros_ += seconds * 1000000; }

private:
    std::atomic<int64_t> micros_;
};

}  // namespace mqtest

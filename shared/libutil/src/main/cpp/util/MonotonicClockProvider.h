// Wall-clock microseconds that never jump with the wall clock: the wall time
// at creation advanced by the monotonic clock. The clock of the agent's
// non-aligned timers; safe from any thread once created.
#pragma once

#include <cstdint>

#include "util/IClockProvider.h"

namespace util {

class MonotonicClockProvider : public IClockProvider {
public:
    MonotonicClockProvider();
    int64_t getTimeMicros() override;
    int64_t getTimeMillis() override;
    // Not supported: throws NotImplementedException "Not implemented".
    int64_t getTimeMillis(int64_t localMillis) override;
    bool hasClusterTime() override { return false; }

private:
    int64_t wallStartMicros_;
    int64_t monotonicStartMicros_;
};

}  // namespace util

// The agent's high-resolution clock as its users see it: raw ticks, their
// conversions, wall-clock nanoseconds and the calling thread's CPU time.
#pragma once

#include <cstdint>

namespace util {

class ITimeProvider {
public:
    virtual ~ITimeProvider() = default;
    // Chooses the timer; true when a high-resolution timer was chosen.
    [[nodiscard]] virtual bool initialize(uint32_t modes, int32_t counter, int64_t overhead) = 0;
    // The chosen timer's ticks; all bits set when there is none or it failed.
    virtual uint64_t getTicks() = 0;
    virtual int64_t ticksToMillis(int64_t ticks) = 0;
    virtual int64_t ticksToMicros(int64_t ticks) = 0;
    virtual int64_t ticksToNanos(int64_t ticks) = 0;
    virtual uint64_t getFrequency() = 0;
    // Nanoseconds of CPU time of the calling thread; -1 when unavailable.
    virtual int64_t getCurrentThreadCpuTime() = 0;
    virtual int64_t getThreadCpuTimeOverhead() = 0;
    // Nanoseconds since the epoch, derived from the tick counter.
    virtual uint64_t getTimeNanos() = 0;
    virtual void disableCalibration() = 0;
};

}  // namespace util

// A CPU clock of one thread, readable from any thread.
#pragma once

#include <cstdint>

namespace util {
namespace osapi {

class IThreadClock {
public:
    virtual ~IThreadClock() = default;
    // Per-iteration hook of the measured thread.
    virtual void refresh() = 0;
    // The thread's CPU time in nanoseconds; false when it cannot be read.
    [[nodiscard]] virtual bool readCpuTime(uint64_t& nanoseconds) = 0;
};

}  // namespace osapi
}  // namespace util

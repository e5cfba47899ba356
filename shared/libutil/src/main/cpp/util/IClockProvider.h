// A source of wall-clock time in microseconds and milliseconds since the Unix
// epoch, either local or the server's cluster time. Implementations are safe
// to call from any thread.
#pragma once

#include <cstdint>

namespace util {

class IClockProvider {
public:
    virtual ~IClockProvider() = default;
    virtual int64_t getTimeMicros() = 0;
    virtual int64_t getTimeMillis() = 0;
    // The provider's time in milliseconds at a tick of the agent's time
    // provider (the local clock does not support it).
    virtual int64_t getTimeMillis(int64_t tick) = 0;
    virtual bool hasClusterTime() = 0;
};

}  // namespace util

// The local wall clock (gettimeofday) as a clock provider; stateless, safe from
// any thread.
#pragma once

#include "util/IClockProvider.h"

namespace util {

class LocalClockProvider : public IClockProvider {
public:
    int64_t getTimeMicros() override;
    int64_t getTimeMillis() override;
    // Not supported by the local clock: throws NotImplementedException.
    int64_t getTimeMillis(int64_t localMillis) override;
    bool hasClusterTime() override { return false; }
};

}  // namespace util

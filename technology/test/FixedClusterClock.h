// A cluster clock standing at 2023-11-14 22:13:20 UTC; `known` says whether the
// cluster time has arrived. Test-only; one thread.
#pragma once

#include <cstdint>

#include "util/IClockProvider.h"

namespace technologytest {

class FixedClusterClock : public util::IClockProvider {
public:
    int64_t getTimeMicros() override { return 1700000000000000LL; }
    int64_t getTimeMillis() override { return 1700000000000LL; }
    int64_t getTimeMillis(int64_t localMillis) override { return localMillis; }
    bool hasClusterTime() override { return known; }

    bool known = true;
};

}  // namespace technologytest

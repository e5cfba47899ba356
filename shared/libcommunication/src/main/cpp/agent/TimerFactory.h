// How the agent's subsystems create their timers: request timers (quiet, for
// tasks that may wait for the server), event timers, timers aligned to cluster
// time and, where the agent offers managed-runtime threads, managed timers.
// Created by the agent (createTimerFactory); the caller owns every timer it
// returns. Used on the agent's thread.
#pragma once

#include <apr_pools.h>

#include <cstdint>

#include "util/timer/Timer.h"

namespace util {
class IClockProvider;
}

namespace agent {

class TimerFactory {
public:
    using RequestTimer = util::timer::Timer<util::timer::RELATIVE>;
    using SyncTimer = util::timer::Timer<util::timer::ALIGNED>;

    virtual ~TimerFactory() = default;
    virtual bool managedThreadsAvailable() = 0;
    virtual RequestTimer* createRequestTimer(util::IClockProvider* clock, std::int64_t periodMicros, const char* name,
                                             apr_pool_t* pool) = 0;
    // Null when the agent has no managed-runtime threads.
    virtual RequestTimer* createManagedTimer(util::IClockProvider* clock, std::int64_t periodMicros, const char* name,
                                             apr_pool_t* pool) = 0;
    virtual RequestTimer* createEventTimer(util::IClockProvider* clock, std::int64_t periodMicros, const char* name,
                                           apr_pool_t* pool) = 0;
    // Passes on whole multiples of the period of the agent's cluster time.
    virtual SyncTimer* createSyncTimer(util::IClockProvider* clock, std::int64_t periodMicros, const char* name,
                                       apr_pool_t* pool) = 0;
};

}  // namespace agent

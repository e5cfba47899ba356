// The agent's default timer factory: relative request and event timers on the
// given clock, aligned timers on the agent's cluster time, no managed timers.
// Every timer runs with the agent as runtime and the agent's consumption
// handler. Created by the agent, which must outlive it and its timers.
#pragma once

#include "agent/AgentTimerFactory.h"

namespace agent {

namespace communication {
class IDispatcherHost;
}

class StandardTimerFactory : public AgentTimerFactory {
public:
    // Requires: agent not null ("Illegal argument").
    explicit StandardTimerFactory(communication::IDispatcherHost* agent);

    bool managedThreadsAvailable() override { return false; }
    // Quiet: a request may wait for the server longer than half a period.
    RequestTimer* createRequestTimer(util::IClockProvider* clock, std::int64_t periodMicros, const char* name,
                                     apr_pool_t* pool) override;
    RequestTimer* createManagedTimer(util::IClockProvider*, std::int64_t, const char*, apr_pool_t*) override {
        return nullptr;
    }
    RequestTimer* createEventTimer(util::IClockProvider* clock, std::int64_t periodMicros, const char* name,
                                   apr_pool_t* pool) override;
    // The clock argument is ignored. Requires: the agent has a cluster time
    // provider (IllegalStateException otherwise).
    SyncTimer* createSyncTimer(util::IClockProvider* clock, std::int64_t periodMicros, const char* name,
                               apr_pool_t* pool) override;

private:
    communication::IDispatcherHost* agent_;
};

}  // namespace agent

/*
 * Builds each timer on the heap for the caller, passing the agent and the consumption handler it
 * returns at that moment. Request and event timers differ only in the flag after the period, true
 * for the quiet request timer and false for the event timer.
 */
#include "agent/StandardTimerFactory.h"

#include "agent/communication/IDispatcherHost.h"
#include "util/Preconditions.h"

namespace agent {

StandardTimerFactory::StandardTimerFactory(communication::IDispatcherHost* agent)
    : agent_(util::detail::requireNotNull(agent)) {}

TimerFactory::RequestTimer* StandardTimerFactory::createRequestTimer(util::IClockProvider* clock,
                                                                     std::int64_t periodMicros, const char* name,
                                                                     apr_pool_t* pool) {
    return new RequestTimer(agent_, clock, agent_->getConsumptionHandler(), periodMicros, true, name, pool);
}

TimerFactory::RequestTimer* StandardTimerFactory::createEventTimer(util::IClockProvider* clock,
                                                                   std::int64_t periodMicros, const char* name,
                                                                   apr_pool_t* pool) {
    return new RequestTimer(agent_, clock, agent_->getConsumptionHandler(), periodMicros, false, name, pool);
}

TimerFactory::SyncTimer* StandardTimerFactory::createSyncTimer(util::IClockProvider* /*clock*/,
                                                               std::int64_t periodMicros, const char* name,
                                                               apr_pool_t* pool) {
    // Fetched on each call, so the agent needs its cluster time when a sync timer is created, not
    // yet when the factory is. The check comes before the allocation, so a missing provider leaves
    // no timer behind.
    util::IClockProvider* clusterTime = agent_->getClusterTimeProvider();
    KESTROVA_REQUIRE_STATE(clusterTime != nullptr);
    return new SyncTimer(agent_, clusterTime, agent_->getConsumptionHandler(), periodMicros, false, name, pool);
}

}  // namespace agent

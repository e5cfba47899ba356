/*
 * Forwards each clock call to the agent's time provider; both conversions are left to it, so no
 * tick rate is kept here.
 */
#include "agent/CorrelationTimeProvider.h"

#include "util/ITimeProvider.h"

namespace agent {

correlation::Ticks CorrelationTimeProvider::now() { return static_cast<correlation::Ticks>(timeProvider_.getTicks()); }

correlation::NanoSeconds CorrelationTimeProvider::ticksToNanos(correlation::Ticks ticks) {
    return timeProvider_.ticksToNanos(ticks);
}

correlation::MilliSeconds CorrelationTimeProvider::ticksToMillis(correlation::Ticks ticks) {
    return timeProvider_.ticksToMillis(ticks);
}

}  // namespace agent

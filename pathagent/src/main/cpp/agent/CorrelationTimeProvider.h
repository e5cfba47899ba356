// The correlation engine's clock over the agent's time provider: the engine's
// ticks are the agent's ticks. Owned by the engine; any thread.
#pragma once

#include "correlation/ITimeProvider.h"

namespace util {
class ITimeProvider;
}

namespace agent {

class CorrelationTimeProvider : public correlation::ITimeProvider {
public:
    // Requires: timeProvider outlives this object.
    explicit CorrelationTimeProvider(util::ITimeProvider& timeProvider) : timeProvider_(timeProvider) {}

    correlation::Ticks now() override;
    correlation::NanoSeconds ticksToNanos(correlation::Ticks ticks) override;
    correlation::MilliSeconds ticksToMillis(correlation::Ticks ticks) override;

private:
    util::ITimeProvider& timeProvider_;
};

}  // namespace agent

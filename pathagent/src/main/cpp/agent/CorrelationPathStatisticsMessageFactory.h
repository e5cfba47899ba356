// The heartbeat's path statistics from the path agent's statistics
// collector, logged at debug while "debugLogPathStatisticsNative" is on.
// Owned by the periodic message center; called on the heartbeat's thread.
#pragma once

#include "agent/communication/PathStatisticsMessageFactory.h"
#include "util/FlagRegistry.h"

namespace correlation {
class StatisticsCollector;
}

namespace util {
class Log;
}

namespace agent {

class CorrelationPathStatisticsMessageFactory : public communication::PathStatisticsMessageFactory {
public:
    // Requires: statistics and log outlive the factory.
    CorrelationPathStatisticsMessageFactory(correlation::StatisticsCollector& statistics, util::FlagRegistry& flags,
                                            util::Log* log);
    Protocols__Messages__Shared__PathStatistics* createPathStatistics(
        communication::MessageAllocator& allocator) override;

private:
    correlation::StatisticsCollector& statistics_;
    util::FlagRegistry::BoolHandle logged_;
    util::Log* log_;
};

}  // namespace agent

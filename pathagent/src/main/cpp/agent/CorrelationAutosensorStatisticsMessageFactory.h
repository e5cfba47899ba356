// The heartbeat's auto-sensor statistics from the path agent's blocks,
// logged at debug while "debugLogAutosensorStatisticsNative" is on. Owned by
// the periodic message center; called on the heartbeat's thread.
#pragma once

#include "agent/communication/AutosensorStatisticsMessageFactory.h"
#include "util/FlagRegistry.h"

namespace correlation {
class AutosensorStatistics;
}

namespace util {
class Log;
}

namespace agent {

class CorrelationAutosensorStatisticsMessageFactory : public communication::AutosensorStatisticsMessageFactory {
public:
    // Requires: statistics and log outlive the factory.
    CorrelationAutosensorStatisticsMessageFactory(correlation::AutosensorStatistics& statistics,
                                                  util::FlagRegistry& flags, util::Log* log);
    Protocols__Messages__Shared__AutosensorStatistics* createAutosensorStatistics(
        communication::MessageAllocator& allocator) override;

private:
    correlation::AutosensorStatistics& statistics_;
    util::FlagRegistry::BoolHandle logged_;
    util::Log* log_;
};

}  // namespace agent

// Builds the autosensor statistics the heartbeat carries. The tracing agent
// supplies one; owned by the periodic message center, called on its request
// timer.
#pragma once

struct Protocols__Messages__Shared__AutosensorStatistics;

namespace agent {
namespace communication {

class MessageAllocator;

class AutosensorStatisticsMessageFactory {
public:
    virtual ~AutosensorStatisticsMessageFactory() = default;
    // Null when there is nothing to report.
    virtual Protocols__Messages__Shared__AutosensorStatistics* createAutosensorStatistics(
        MessageAllocator& allocator) = 0;
};

}  // namespace communication
}  // namespace agent

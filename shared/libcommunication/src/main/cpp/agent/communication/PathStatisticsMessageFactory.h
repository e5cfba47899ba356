// Builds the path statistics the heartbeat carries. The tracing agent supplies
// one; owned by the periodic message center, called on its request timer.
#pragma once

struct Protocols__Messages__Shared__PathStatistics;

namespace agent {
namespace communication {

class MessageAllocator;

class PathStatisticsMessageFactory {
public:
    virtual ~PathStatisticsMessageFactory() = default;
    // Null when there is nothing to report.
    virtual Protocols__Messages__Shared__PathStatistics* createPathStatistics(MessageAllocator& allocator) = 0;
};

}  // namespace communication
}  // namespace agent

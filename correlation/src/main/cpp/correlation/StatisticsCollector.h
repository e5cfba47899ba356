// The figures of tracing itself for the heartbeat: root paths and sub-paths
// considered and ignored per one-minute period (the PathStatistics message)
// and sub-path messages per server id per ten-minute period (a debug log).
// The counters live in shared memory, so forked workers count into them.
// Owned by the path agent; counting from any thread of any process of the
// cluster, rolling and logging from the sub-path sender, the message from
// the heartbeat's thread. Every operation holds one block lock at a time.
#pragma once

#include <cstdint>

#include <boost/noncopyable.hpp>

#include "correlation/detail/SharedStatistics.h"
#include "correlation/detail/StatisticsBlocks.h"

struct Protocols__Messages__Shared__PathStatistics;

namespace agent {
namespace communication {
class MessageAllocator;
}  // namespace communication
}  // namespace agent

namespace util {
class Log;
}

namespace correlation {

class StatisticsCollector : private boost::noncopyable {
public:
    static constexpr int64_t PATH_PERIOD_MS = 60000;
    static constexpr int64_t SERVER_PERIOD_US = 600000999;

    // The periods start at startUs (wall-clock microseconds). Throws
    // util::AprException when the shared memory cannot be made.
    explicit StatisticsCollector(int64_t startUs);

    void countRootPath(bool counted, bool ignored);
    void countSubPath(bool counted, bool ignored);
    // A sub-path message for the server id (slot 0 for ids outside 1 to 255).
    void recordMessage(int32_t serverId, bool countsPath);
    // Closes the periods that are due.
    void rollPeriod(int64_t nowUs);
    // Logs (at debug) and consumes the closed server period; a null log only consumes.
    void logServerStatistics(util::Log* log);
    // The message of the closed path period, owned by the caller; null when
    // there is none or it counted no path (the period is consumed either
    // way). Throws agent::communication::OutOfMessageBuffersException.
    Protocols__Messages__Shared__PathStatistics* createMessage(agent::communication::MessageAllocator& allocator,
                                                               bool logIt, util::Log* log);

private:
    SharedStatistics<PathCounters> paths_;
    SharedStatistics<PathCounters> pathSnapshot_;
    SharedStatistics<ServerMessageCounters> servers_;
    SharedStatistics<ServerMessageCounters> serverSnapshot_;
};

}  // namespace correlation

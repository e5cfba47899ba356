// Minimum, maximum and average of the auto-sensor figures per one-minute
// period for the heartbeat's AutosensorStatistics message. The counters live
// in shared memory, so forked workers add into them. Owned by the path agent;
// adding from the thread that writes sub-paths (in any process of the
// cluster), rolling from the sub-path sender, the message from the
// heartbeat's thread; each operation holds the block's lock.
#pragma once

#include <cstdint>

#include <boost/noncopyable.hpp>

#include "correlation/detail/SharedStatistics.h"
#include "correlation/detail/StatisticsBlocks.h"

struct Protocols__Messages__Shared__AutosensorStatistics;

namespace agent {
namespace communication {
class MessageAllocator;
}  // namespace communication
}  // namespace agent

namespace util {
class Log;
}

namespace correlation {

class AutosensorStatistics : private boost::noncopyable {
public:
    static constexpr int64_t PERIOD_US = 60000999;

    // The period starts at startUs (wall-clock microseconds). Throws
    // util::AprException when the shared memory cannot be made.
    explicit AutosensorStatistics(int64_t startUs);

    // One value of removed samples.
    void addValue(uint64_t value);
    void rollPeriod(int64_t nowUs);
    // The message of the closed period, owned by the caller; null when no
    // period closed since the last call. Throws
    // agent::communication::OutOfMessageBuffersException (the period is lost).
    Protocols__Messages__Shared__AutosensorStatistics* createMessage(agent::communication::MessageAllocator& allocator,
                                                                     bool logIt, util::Log* log);

private:
    SharedStatistics<AutosensorCounters> current_;
    SharedStatistics<AutosensorCounters> snapshot_;
};

}  // namespace correlation

// The engine's counters: the pool sizes of this process and a path statistics
// record that a derived state supplies, published to the agent's
// self-monitoring under "agent.correlation." names. Created by the path agent
// before the engine (and before any fork) and destroyed after it; counters are
// changed atomically from any thread, the period checks run on the sender.
#pragma once

#include <cstdint>
#include <string>

#include <boost/noncopyable.hpp>

#include "correlation/detail/PathStatistics.h"

namespace util {
class ISelfMonitoring;
}

namespace correlation {

class CorrelationState : private boost::noncopyable {
public:
    // selfMonitoring: may be null, then nothing is published.
    explicit CorrelationState(util::ISelfMonitoring* selfMonitoring);
    virtual ~CorrelationState();

    // Null when the state has none.
    virtual PathStatistics* getStatistics() = 0;
    virtual PoolSizes* getPoolSizes() { return &poolSizes_; }

    void registerStatisticsCounters();
    void unregisterStatisticsCounters();
    // The counter of one of the twelve published names. Throws
    // util::AssertionErrorException for any other name.
    uint64_t getStatisticsCounter(const std::string& name);

    // True once per period (microseconds); the first call starts the period.
    bool isStatisticsPeriodElapsed(int64_t periodMicros);
    bool isWarningPeriodElapsed(int64_t periodMicros);
    // "PathHandleNotValid(n) CannotAddAttachment(m) " for the non-zero warning
    // counters, which are reset.
    std::string takeCollectedWarnings();
    // Every period check answers true while set (tests, forced reports).
    void setForcedPeriod(bool forced) { forcedPeriod_ = forced; }

private:
    bool isPeriodElapsed(int64_t& periodStart, int64_t periodMicros);

    util::ISelfMonitoring* selfMonitoring_;
    PoolSizes poolSizes_;
    bool forcedPeriod_;
};

}  // namespace correlation

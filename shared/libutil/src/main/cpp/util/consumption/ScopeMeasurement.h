// The accumulated CPU time, ticks and calls of one named scope, and the
// snapshot that visitors receive. Owned by the scope handler; any thread may
// add calls and take snapshots.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "util/AtomicReadWriteLock.h"
#include "util/FlagRegistry.h"
#include "util/consumption/Measurement.h"

namespace util {
class OsApi;
class TimeProvider;
namespace osapi {
class IThread;
}

namespace consumption {

class ScopeMeasurement {
public:
    ScopeMeasurement(TimeProvider* provider, const boost::shared_ptr<OsApi>& osApi, const FlagRegistry::IntHandle& level);
    ScopeMeasurement(const ScopeMeasurement&) = delete;
    ScopeMeasurement& operator=(const ScopeMeasurement&) = delete;

    // Counts one call to be moved into the next snapshot.
    void addCall() { pendingCalls.fetch_add(1, std::memory_order_relaxed); }
    // Moves the pending calls and the accumulators into the snapshot.
    Measurement snapshot();
    int32_t getLevel() const { return level; }

private:
    int32_t level = 0;
    AtomicReadWriteLock lock;
    uint64_t userCpu = 0;
    uint64_t systemCpu = 0;
    uint64_t thirdCpu = 0;
    uint64_t ticks = 0;
    std::atomic<int32_t> pendingCalls{0};
    TimeProvider* provider;
    boost::shared_ptr<OsApi> osApi;
    osapi::IThread* thread;
    bool hasAssist;
    FlagRegistry::IntHandle levelFlag;
    Measurement last;
};

}  // namespace consumption
}  // namespace util

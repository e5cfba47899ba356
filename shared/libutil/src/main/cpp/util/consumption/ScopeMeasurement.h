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
    ScopeMeasurement(TimeProvider* provider, const boost::shared_ptr<OsApi>& osApi,
                     const FlagRegistry::IntHandle& level);
    ScopeMeasurement(const ScopeMeasurement&) = delete;
    ScopeMeasurement& operator=(const ScopeMeasurement&) = delete;

    // Counts one call to be moved into the next snapshot.
    void addCall() { pendingCalls_.fetch_add(1, std::memory_order_relaxed); }
    // Moves the pending calls and the accumulators into the snapshot.
    Measurement snapshot();
    int32_t getLevel() const { return level_; }

private:
    int32_t level_ = 0;
    AtomicReadWriteLock lock_;
    uint64_t userCpu_ KESTROVA_GUARDED_BY(lock_) = 0;
    uint64_t systemCpu_ KESTROVA_GUARDED_BY(lock_) = 0;
    uint64_t thirdCpu_ KESTROVA_GUARDED_BY(lock_) = 0;
    uint64_t ticks_ KESTROVA_GUARDED_BY(lock_) = 0;
    std::atomic<int32_t> pendingCalls_{0};
    TimeProvider* provider_;
    boost::shared_ptr<OsApi> osApi_;
    osapi::IThread* thread_;
    bool hasAssist_;
    FlagRegistry::IntHandle levelFlag_;
    Measurement last_;
};

}  // namespace consumption
}  // namespace util

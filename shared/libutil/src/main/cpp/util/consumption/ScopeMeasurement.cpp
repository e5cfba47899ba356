/*
 * Turns one scope's accumulators and pending calls into the values a visitor sees. The call count
 * grows from snapshot to snapshot, while the times are overwritten with the current totals. The
 * level is read from the flag only at construction and here, so getLevel() can lag behind the
 * flag.
 */
#include "util/consumption/ScopeMeasurement.h"
#include "util/LockGuard.h"

#include <mutex>

#include "util/OsApi.h"
#include "util/TimeProvider.h"
#include "util/osapi/CpuTimes.h"

namespace util {
namespace consumption {

ScopeMeasurement::ScopeMeasurement(TimeProvider* provider, const boost::shared_ptr<OsApi>& osApi,
                                   const FlagRegistry::IntHandle& level)
    : provider_(provider),
      osApi_(osApi),
      thread_(osApi ? osApi->getThread() : nullptr),
      hasAssist_(osApi ? osapi::hasAssistCpuTimes() : false),
      levelFlag_(level) {
    this->level_ = levelFlag_ ? levelFlag_->get() : 0;
}

Measurement ScopeMeasurement::snapshot() {
    util::LockGuard guard(lock_);
    level_ = levelFlag_ ? levelFlag_->get() : 0;
    // Reading and clearing are one atomic step, so a call added meanwhile is kept for the next
    // snapshot: 5 and then 3 pending calls give 5, then 8.
    last_.callCount += static_cast<uint64_t>(pendingCalls_.exchange(0));
    last_.realTime =
        provider_ != nullptr ? static_cast<uint64_t>(provider_->ticksToNanos(static_cast<int64_t>(ticks_))) : 0;
    if (hasAssist_) {
        last_.generalCpu = userCpu_;
        last_.eligibleCpu = systemCpu_;
        last_.assistCpu = thirdCpu_;
    } else {
        last_.userCpu = userCpu_;
        last_.systemCpu = systemCpu_;
    }
    return last_;
}

}  // namespace consumption
}  // namespace util

#include "util/consumption/ScopeMeasurement.h"

#include <mutex>

#include "util/OsApi.h"
#include "util/TimeProvider.h"
#include "util/osapi/CpuTimes.h"

namespace util {
namespace consumption {

ScopeMeasurement::ScopeMeasurement(TimeProvider* provider, const boost::shared_ptr<OsApi>& osApi,
                                   const FlagRegistry::IntHandle& level)
    : provider(provider),
      osApi(osApi),
      thread(osApi ? osApi->getThread() : nullptr),
      hasAssist(osApi ? osapi::hasAssistCpuTimes() : false),
      levelFlag(level) {
    this->level = levelFlag ? levelFlag->get() : 0;
}

Measurement ScopeMeasurement::snapshot() {
    std::lock_guard<AtomicReadWriteLock> guard(lock);
    level = levelFlag ? levelFlag->get() : 0;
    last.callCount += static_cast<uint64_t>(pendingCalls.exchange(0));
    last.realTime = provider != nullptr ? static_cast<uint64_t>(provider->ticksToNanos(static_cast<int64_t>(ticks))) : 0;
    if (hasAssist) {
        last.generalCpu = userCpu;
        last.eligibleCpu = systemCpu;
        last.assistCpu = thirdCpu;
    } else {
        last.userCpu = userCpu;
        last.systemCpu = systemCpu;
    }
    return last;
}

}  // namespace consumption
}  // namespace util

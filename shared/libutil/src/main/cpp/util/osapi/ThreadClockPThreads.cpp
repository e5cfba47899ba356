/*
 * Looks up the constructing thread's CPU clock once, then converts each reading to nanoseconds.
 */
#include "util/osapi/ThreadClockPThreads.h"

#include <pthread.h>

namespace util {
namespace osapi {

ThreadClockPThreads::ThreadClockPThreads() { valid_ = pthread_getcpuclockid(pthread_self(), &clockId_) == 0; }

bool ThreadClockPThreads::readCpuTime(uint64_t& nanoseconds) {
    // Without this check the default id 0 would read the wall clock on Linux.
    if (!valid_) return false;
    struct timespec now;
    if (clock_gettime(clockId_, &now) != 0) return false;
    nanoseconds = static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
    return true;
}

}  // namespace osapi
}  // namespace util

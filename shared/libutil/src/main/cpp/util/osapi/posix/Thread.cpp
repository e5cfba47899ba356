/*
 * Binds the shared CPU time calls to the calling thread, so a thread can measure only itself
 * through them.
 */
#include "util/osapi/posix/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include "util/osapi/posix/CpuTimeCalls.h"

namespace util {
namespace osapi {
namespace posix {

namespace {

const CpuTimeSource THREAD_TIMES = {RUSAGE_THREAD, "getrusage(RUSAGE_THREAD, ..)", _SC_THREAD_CPUTIME,
                                    CLOCK_THREAD_CPUTIME_ID, "clock_gettime(CLOCK_THREAD_CPUTIME_ID, ..)"};

}  // namespace

Result Thread::getCpuTimes(uint64_t& user, uint64_t& system) { return getRusageCpuTimes(THREAD_TIMES, user, system); }

// The module reference serves the case where sysconf reports no thread clock and the two-value
// overload is used.
Result Thread::getCpuTimes(uint64_t& general, uint64_t& eligible, uint64_t& assist) {
    return getClockCpuTimes(THREAD_TIMES, *this, general, eligible, assist);
}

}  // namespace posix
}  // namespace osapi
}  // namespace util

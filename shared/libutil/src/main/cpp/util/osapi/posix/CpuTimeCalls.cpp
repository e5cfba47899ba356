/*
 * Turns the rusage and clock readings named by a CpuTimeSource into nanosecond counts. The
 * caller's constants alone decide whether the process or the calling thread is measured, and a
 * failing call is reported under the name the source gives it.
 */
#include "util/osapi/posix/CpuTimeCalls.h"

#include <cerrno>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "util/LastErrorResult.h"
#include "util/osapi/CpuTimes.h"
#include "util/osapi/ErrorText.h"

namespace util {
namespace osapi {
namespace posix {

namespace {

// The failure text of a call that just failed, errno kept for the capture.
Result failedCall(const char* call) {
    const int saved = errno;
    std::string name = functionCallFailedMessage("getCpuTimes", call);
    errno = saved;
    return LastErrorResult(name);
}

}  // namespace

Result getRusageCpuTimes(const CpuTimeSource& source, uint64_t& user, uint64_t& system) {
    struct rusage usage;
    if (getrusage(source.rusageWho, &usage) == -1) return failedCall(source.rusageCall);
    // Widened to 64 bits before the multiplication; 2 s and 500000 us give 2500000000 ns.
    user = static_cast<uint64_t>(usage.ru_utime.tv_sec) * 1000000000ULL +
           static_cast<uint64_t>(usage.ru_utime.tv_usec) * 1000ULL;
    system = static_cast<uint64_t>(usage.ru_stime.tv_sec) * 1000000000ULL +
             static_cast<uint64_t>(usage.ru_stime.tv_usec) * 1000ULL;
    return Result();
}

Result getClockCpuTimes(const CpuTimeSource& source, ICpuTimes& module, uint64_t& general, uint64_t& eligible,
                        uint64_t& assist) {
    // A negative answer means the system lacks this clock option, so clock_gettime is not tried.
    if (sysconf(source.sysconfName) < 0) return detail::combineCpuTimes(module, general, eligible, assist);
    struct timespec now;
    if (clock_gettime(source.clock, &now) == -1) return failedCall(source.clockCall);
    general = static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
    eligible = 0;
    assist = 0;
    return Result();
}

}  // namespace posix
}  // namespace osapi
}  // namespace util

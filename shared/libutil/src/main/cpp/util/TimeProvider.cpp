/*
 * Supplies ticks, wall time and the calling thread's CPU time. The constructor only looks up the
 * POSIX clock functions and judges their resolution; initialize then picks a tick source, which
 * decides both what getTicks reads and the frequency that converts those ticks into time units.
 * Wall time is a stored start time plus the ticks elapsed since a stored start tick, so these two
 * belong together. Thread CPU time takes a separate path: the POSIX thread clock, else procfs,
 * else -1.
 */
#include "util/TimeProvider.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <apr_time.h>

#include "util/Log.h"
#include "util/osapi/sysfs/SysfsReaders.h"

namespace util {

namespace {

const uint64_t NANOS_PER_SECOND = 1000000000ULL;
// Returned by getTicks when the clock cannot be read. Two such readings differ by 0, so
// sanityCheck measures no time and rejects the timer.
const uint64_t NO_TICKS = ~0ULL;

// Zero is refused as well as anything coarser than a microsecond: 1 ns passes, a clock that
// advances every 4 ms (4000000 ns) does not.
bool isDesiredResolution(uint64_t nanoseconds) { return nanoseconds >= 1 && nanoseconds <= 1000; }

uint64_t wallMicros() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000000ULL + static_cast<uint64_t>(now.tv_usec);
}

uint64_t rdpmc(uint32_t counter) {
#if defined(__x86_64__) || defined(__i386__)
    uint32_t low;
    uint32_t high;
    __asm__ __volatile__("rdpmc" : "=a"(low), "=d"(high) : "c"(counter));
    // The instruction delivers its 64-bit result in two halves, the upper one in EDX.
    return (static_cast<uint64_t>(high) << 32) | low;
#else
    (void)counter;
    // tryRdpmc reads twice and takes two equal values for a counter that does not work, so this
    // constant makes it refuse the timer.
    return 0;
#endif
}

uint64_t rdtsc() {
#if defined(__x86_64__) || defined(__i386__)
    uint32_t low;
    uint32_t high;
    __asm__ __volatile__("rdtsc" : "=a"(low), "=d"(high));
    return (static_cast<uint64_t>(high) << 32) | low;
#else
    return 0;
#endif
}

// Restores the default action of a fault signal straight through the kernel,
// so that neither the host's crash handlers nor a sanitizer run in the probe.
void resetFaultSignal(int signal) {
    // Laid out as the kernel's own sigaction, which differs from libc's struct of that name; the
    // last argument of the call is the size of the kernel's signal mask, 8 bytes.
    struct {
        void* handler;
        unsigned long flags;
        void* restorer;
        uint64_t mask;
    } action = {nullptr, 0, nullptr, 0};  // SIG_DFL
    syscall(SYS_rt_sigaction, signal, &action, nullptr, sizeof action.mask);
}

// The kernel's id, not pthread_self, names the thread's directory under /proc/self/task.
int32_t currentKernelThreadId() { return static_cast<int32_t>(syscall(SYS_gettid)); }

// (a x b) / c without overflow of the product.
uint64_t mulDiv(uint64_t a, uint64_t b, uint64_t c) {
    // A zero divisor, such as a frequency not yet known, gives 0 instead of a division fault. The
    // product is formed in 128 bits: 6000000000 ticks times 1000000000 would not fit in 64, yet
    // divided by 3000000000 it gives 2000000000 ns.
    if (c == 0) return 0;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b / c);
}

// Runs RDPMC twice in a child process, so that a counter the processor
// refuses kills the child instead of the host. False when the child failed.
bool probeRdpmcInChild(uint32_t counter, uint64_t& first, uint64_t& second) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // _Fork skips the host's fork handlers; the child only runs the
    // instruction, writes and exits.
    const pid_t child = _Fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        // A refused counter must not leave a core dump behind.
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        resetFaultSignal(SIGSEGV);
        resetFaultSignal(SIGBUS);
        resetFaultSignal(SIGILL);
        uint64_t values[2];
        values[0] = rdpmc(counter);
        values[1] = rdpmc(counter);
        const ssize_t written = write(fds[1], values, sizeof values);
        // _exit leaves without running the host's exit handlers or flushing stdio buffers copied
        // from the parent.
        _exit(written == static_cast<ssize_t>(sizeof values) ? 0 : 1);
    }
    // The parent must drop its write end before reading: otherwise read would never report the end
    // of the pipe when the child dies without writing, and the host would hang here.
    close(fds[1]);
    uint64_t values[2] = {0, 0};
    size_t got = 0;
    while (got < sizeof values) {
        const ssize_t n = read(fds[0], reinterpret_cast<char*>(values) + got, sizeof values - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child so that no zombie stays in the host. If waitpid fails for another reason,
    // for example because the host ignores SIGCHLD, status keeps its 0, which reads as a normal
    // exit, and the number of bytes received decides alone.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != sizeof values || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    first = values[0];
    second = values[1];
    return true;
}

}  // namespace

TimeProvider::TimeProvider(Log* log, apr_pool_t* pool, const std::string& root) : log_(log), pool_(pool), root_(root) {
    detectPosixClock();
}

void TimeProvider::detectPosixClock() {
    if (sysconf(_SC_TIMERS) <= 0) return;
    clockGetres_ = reinterpret_cast<ClockFunction>(dlsym(RTLD_DEFAULT, "clock_getres"));
    clockGettime_ = reinterpret_cast<ClockFunction>(dlsym(RTLD_DEFAULT, "clock_gettime"));
    if (clockGetres_ == nullptr || clockGettime_ == nullptr) {
        KESTROVA_LOGF(log_, Log::LOG_INFO,
                      "Failed to load POSIX clock and timer functions (clock_getres, clock_gettime)");
        // Both or neither: getTicks tests only clockGettime_ and checkPosixThreadCpuTime only
        // clockGetres_ before calling, so half a pair must not remain.
        clockGetres_ = nullptr;
        clockGettime_ = nullptr;
        return;
    }
    struct timespec resolution;
    if (sysconf(_SC_MONOTONIC_CLOCK) > 0 && clockGetres_(CLOCK_MONOTONIC, &resolution) == 0) {
        KESTROVA_LOGF(log_, Log::LOG_INFO, "POSIX clock type CLOCK_MONOTONIC detected");
        clockResolution_ = static_cast<uint64_t>(resolution.tv_sec) * NANOS_PER_SECOND + resolution.tv_nsec;
        if (isDesiredResolution(clockResolution_)) {
            clockId_ = CLOCK_MONOTONIC;
            return;
        }
        KESTROVA_LOGF(log_, Log::LOG_INFO, "POSIX CLOCK_MONOTONIC does not provide desired resolution (%ldns)",
                      static_cast<long>(clockResolution_));
    }
    if (isDesiredResolution(clockResolution_)) return;
    if (clockGetres_(CLOCK_REALTIME, &resolution) != 0) {
        KESTROVA_LOGF(log_, Log::LOG_INFO, "POSIX clock type not detected (errno=%d), use default (CLOCK_REALTIME)",
                      errno);
    } else {
        KESTROVA_LOGF(log_, Log::LOG_INFO, "POSIX clock type CLOCK_REALTIME detected");
        clockResolution_ = static_cast<uint64_t>(resolution.tv_sec) * NANOS_PER_SECOND + resolution.tv_nsec;
        if (!isDesiredResolution(clockResolution_)) {
            KESTROVA_LOGF(log_, Log::LOG_INFO, "POSIX CLOCK_REALTIME does not provide desired resolution (%ldns)",
                          static_cast<long>(clockResolution_));
        }
    }
    // Set even when the resolution is unsuitable or could not be read. clockResolution_ then still
    // holds an unsuitable value, and selectTimer checks that before it chooses the POSIX timer.
    clockId_ = CLOCK_REALTIME;
}

const char* TimeProvider::timerName(int32_t kind) {
    switch (kind) {
        case TIMER_STANDARD:
            return "Standard timer";
        case TIMER_HARDWARE:
            return "High-resolution hardware timer";
        case TIMER_PMC:
            return "High-resolution Performance Monitoring Counter";
        case TIMER_POSIX:
            return "High-resolution POSIX timer";
        default:
            return "Unknown timer";
    }
}

bool TimeProvider::initialize(uint32_t modes, int32_t counter, int64_t overhead) {
    // Has to be read before selectTimer, which sets selected_ on every call, even when it ends
    // with the standard timer.
    const bool wasSelected = selected_;
    const uint64_t oldFrequency = getFrequency();
    const int32_t oldKind = getTimerKind();
    // Another tick source has another origin: keep the wall time continuous.
    const uint64_t nowNanos = wasSelected ? getTimeNanos() : 0;
    const bool result = selectTimer(modes, counter);
    if (!wasSelected) {
        recordStart();
    } else if (getTimerKind() == oldKind) {
        startTicks_.store(mulDiv(startTicks_.load(), getFrequency(), oldFrequency));
    } else {
        startTicks_.store(getTicks());
        startTime_.store(static_cast<int64_t>(nowNanos / 1000));
    }
    detectThreadCpuTimeMode();
    // -1 asks for a measurement; other values are kept as given. This must follow
    // detectThreadCpuTimeMode, since the measurement times getCurrentThreadCpuTime, which works by
    // the mode chosen there.
    threadCpuTimeOverhead_.store(overhead);
    if (overhead == -1) measureThreadCpuTimeOverhead();
    return result;
}

// Takes the two origins one right after the other, because getTimeNanos treats them as the same
// instant.
void TimeProvider::recordStart() {
    startTicks_.store(getTicks());
    startTime_.store(apr_time_now());
}

bool TimeProvider::selectTimer(uint32_t modes, int32_t counter) {
    selected_ = true;
    bool tryHardware = false;
    // Compared for equality, unlike the other modes: the performance counter is tried only when it
    // is the sole mode requested. If it fails, the hardware timer is not tried either.
    if (modes == TIMER_PMC) {
        if (tryRdpmc(counter)) {
            KESTROVA_LOGF(log_, Log::LOG_INFO, "%s detected.", timerName(TIMER_PMC));
            return true;
        }
    } else if ((modes & TIMER_POSIX) != 0 && isDesiredResolution(clockResolution_)) {
        // Frequency and kind must be stored before sanityCheck, which reads the candidate through
        // getTicks and getFrequency. If the check fails they stay until a later candidate or the
        // standard timer overwrites them.
        frequency_.store(NANOS_PER_SECOND);
        timerKind_.store(TIMER_POSIX);
        // Only the automatic choice pays for the check and its 0.3 s sleep; an explicitly
        // requested timer is taken at once. A POSIX timer that fails here leads on to the hardware
        // timer.
        if (modes != MODES_AUTO || sanityCheck(TIMER_POSIX)) {
            KESTROVA_LOGF(log_, Log::LOG_INFO, "%s detected.", timerName(TIMER_POSIX));
            return true;
        }
        tryHardware = true;
    } else {
        tryHardware = (modes & TIMER_HARDWARE) != 0;
    }
    if (tryHardware && checkTsc(pool_) && (modes != MODES_AUTO || sanityCheck(TIMER_HARDWARE))) {
        KESTROVA_LOGF(log_, Log::LOG_INFO, "%s detected.", timerName(TIMER_HARDWARE));
        return true;
    }
    if (selectPlatformTimer(modes, counter)) return true;
    // No warning when the caller listed the standard timer among the acceptable modes.
    if ((modes & TIMER_STANDARD) == 0) {
        KESTROVA_LOGF(log_, Log::LOG_WARNING, "No working high-resolution timer found - using %s",
                      timerName(TIMER_STANDARD));
    }
    // Matches getTicks, which returns microseconds for the standard timer. The result is false
    // even if this timer was requested; initialize still completes its set-up with it.
    frequency_.store(1000000);
    timerKind_.store(TIMER_STANDARD);
    KESTROVA_LOGF(log_, Log::LOG_INFO, "%s detected.", timerName(TIMER_STANDARD));
    return false;
}

// Has no timer to offer, so selectTimer goes on to the standard one.
bool TimeProvider::selectPlatformTimer(uint32_t, int32_t) { return false; }

// Sleeps for about 300 ms and compares the time the candidate measured with the wall clock,
// allowing a factor of 1.1 either way. For a real 300 ms, results from about 272.7 to 330 ms pass.
// A frequency of 0 counts as 0 ms and fails.
bool TimeProvider::sanityCheck(int32_t kind) {
    const uint64_t wallBefore = wallMicros();
    const uint64_t ticksBefore = getTicks();
    // Blocks the caller. A signal may end the sleep early, which does no harm: both clocks span
    // the same interval, whatever its length.
    usleep(300000);
    const uint64_t ticksAfter = getTicks();
    const uint64_t wallAfter = wallMicros();
    const uint64_t ticksPerSecond = getFrequency();
    const double measured =
        ticksPerSecond == 0 ? 0.0 : static_cast<double>(ticksAfter - ticksBefore) * 1000.0 / ticksPerSecond;
    const double real = static_cast<double>(wallAfter - wallBefore) / 1000.0;
    const double low = real / 1.1;
    const double high = real * 1.1;
    if (measured < low || measured > high) {
        KESTROVA_LOGF(log_, Log::LOG_INFO,
                      "%s failed sanity check - returned %ldms when it should have been between %ldms and %ldms",
                      timerName(kind), static_cast<long>(measured), static_cast<long>(low), static_cast<long>(high));
        return false;
    }
    KESTROVA_LOGF(log_, Log::LOG_FINE,
                  "%s passed sanity check - returned %ldms when it should have been between %ldms and %ldms",
                  timerName(kind), static_cast<long>(measured), static_cast<long>(low), static_cast<long>(high));
    return true;
}

bool TimeProvider::rdpmcAllowedByKernel() const {
    // 2: user-mode RDPMC is allowed for every task; otherwise the instruction
    // faults unless this task has its own perf events mapped.
    std::string value;
    return osapi::sysfs::readSysfsFile(value, "bus/event_source/devices/cpu/rdpmc", root_).isSuccess() && value == "2";
}

bool TimeProvider::tryRdpmc(int32_t counter) {
    if (counter == -1) {
        rdpmcCounter_ = DEFAULT_RDPMC_COUNTER;
        KESTROVA_LOGF(log_, Log::LOG_INFO, "No counter specified for RDPMC instruction - using 0x%x.",
                      DEFAULT_RDPMC_COUNTER);
    } else {
        rdpmcCounter_ = static_cast<uint32_t>(counter);
    }
    KESTROVA_LOGF(log_, Log::LOG_INFO,
                  "Using RDPMC instruction as requested - if your application crashes beyond this point, consider "
                  "using another timer.");
    uint64_t first = 0;
    uint64_t second = 0;
    // The order matters: the kernel setting is read first, so no child is created when user-mode
    // access is off, and the child proves the instruction before getTicks runs it in the host.
    // Equal readings mean the counter stands still.
    if (!rdpmcAllowedByKernel() || !probeRdpmcInChild(rdpmcCounter_, first, second) || first == second) {
        KESTROVA_LOGF(log_, Log::LOG_WARNING, "RDPMC instruction present but not functional.");
        return false;
    }
    frequency_.store(NANOS_PER_SECOND);
    timerKind_.store(TIMER_PMC);
    return true;
}

// With the top bit cleared, the value is never negative when taken as int64_t.
uint64_t TimeProvider::readPmc() const { return rdpmc(rdpmcCounter_.load(std::memory_order_relaxed)) & ~(1ULL << 63); }

uint64_t TimeProvider::getTicks() {
    switch (timerKind_.load(std::memory_order_relaxed)) {
        case TIMER_STANDARD:
            return wallMicros();
        case TIMER_HARDWARE:
            return rdtsc();
        case TIMER_PMC:
            return readPmc();
        case TIMER_POSIX: {
            struct timespec now;
            if (clockGettime_ == nullptr || clockGettime_(clockId_, &now) != 0) return NO_TICKS;
            return static_cast<uint64_t>(now.tv_sec) * NANOS_PER_SECOND + static_cast<uint64_t>(now.tv_nsec);
        }
        default:
            return NO_TICKS;
    }
}

// Converts ticks to units, with unit as units per second. The sign is taken off first and put back
// last, so results round towards zero on both sides: at 1000000 ticks per second, 1500 ticks are 1
// ms and -1500 are -1 ms. Negating in 128 bits also covers the smallest int64_t, whose magnitude
// does not fit in 64 signed bits.
int64_t TimeProvider::scaleTicks(int64_t ticks, uint64_t unit, uint64_t ticksPerSecond) {
    if (ticksPerSecond == 0) return 0;
    const bool negative = ticks < 0;
    const unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-static_cast<__int128>(ticks))
                                                 : static_cast<unsigned __int128>(ticks);
    const uint64_t quotient = static_cast<uint64_t>(magnitude * unit / ticksPerSecond);
    return negative ? -static_cast<int64_t>(quotient) : static_cast<int64_t>(quotient);
}

int64_t TimeProvider::ticksToMillis(int64_t ticks) { return scaleTicks(ticks, 1000, getFrequency()); }

int64_t TimeProvider::ticksToMicros(int64_t ticks) { return scaleTicks(ticks, 1000000, getFrequency()); }

int64_t TimeProvider::ticksToNanos(int64_t ticks) { return scaleTicks(ticks, NANOS_PER_SECOND, getFrequency()); }

uint64_t TimeProvider::getFrequency() { return frequency_.load(std::memory_order_relaxed); }

uint64_t TimeProvider::getTimeNanos() {
    const uint64_t elapsed = getTicks() - startTicks_.load(std::memory_order_relaxed);
    // startTime_ is in microseconds, hence the factor 1000, while the elapsed ticks are scaled
    // straight to nanoseconds.
    return static_cast<uint64_t>(startTime_.load(std::memory_order_relaxed)) * 1000 +
           mulDiv(elapsed, NANOS_PER_SECOND, getFrequency());
}

void TimeProvider::disableCalibration() { calibrateTscEnabled_.store(false); }

// initialize runs the detection again and replaces a mode set earlier, so a mode to be forced has
// to be set after it.
void TimeProvider::setThreadCpuTimeMode(int32_t mode) { threadCpuTimeMode_.store(mode); }

int64_t TimeProvider::getThreadCpuTimeOverhead() { return threadCpuTimeOverhead_.load(std::memory_order_relaxed); }

int64_t TimeProvider::getCurrentThreadPosixCpuTime() {
    if (clockGettime_ == nullptr) return -1;
    struct timespec now;
    if (clockGettime_(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        KESTROVA_LOGF(log_, Log::LOG_FINE, "clock_gettime() failed (errno=%d)", errno);
        return -1;
    }
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int64_t TimeProvider::getCurrentThreadProcCpuTime(int32_t tid) {
    char path[4160];
    // Keeps the path from being cut: the part after root needs at most 33 bytes with its null, and
    // the buffer has 64 beyond the 4096 allowed here.
    if (root_.size() > 4096) return -1;
    std::snprintf(path, sizeof path, "%s/proc/self/task/%d/stat", root_.c_str(), tid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buffer[2048];
    size_t length = 0;
    // Reads until the end of the file or a full buffer, since one read may return less, and keeps
    // one byte free for the null that strrchr and sscanf need.
    while (length < sizeof buffer - 1) {
        const ssize_t n = read(fd, buffer + length, sizeof buffer - 1 - length);
        if (n > 0) {
            length += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    buffer[length] = '\0';
    // The second field is the thread's name in parentheses and may itself contain spaces or
    // parentheses, so parsing starts after the last one. In "12 (a) b) R 1" that leaves "R 1".
    const char* end = std::strrchr(buffer, ')');
    if (end == nullptr) return -1;
    ++end;
    while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
    char state;
    int ppid, pgrp, session, tty, tpgid;
    unsigned long flags, minflt, cminflt, majflt, cmajflt;
    unsigned long long utime, stime;
    // User and system time are the 12th and 13th values from here, so fewer than 13 conversions
    // mean that they are missing.
    if (std::sscanf(end, "%c %d %d %d %d %d %lu %lu %lu %lu %lu %llu %llu", &state, &ppid, &pgrp, &session, &tty,
                    &tpgid, &flags, &minflt, &cminflt, &majflt, &cmajflt, &utime, &stime) < 13) {
        return -1;
    }
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0) return -1;
    // The two times are in clock ticks: at 100 per second, a sum of 250 becomes 2500000000 ns.
    return static_cast<int64_t>(mulDiv(utime + stime, NANOS_PER_SECOND, static_cast<uint64_t>(ticksPerSecond)));
}

bool TimeProvider::checkPosixThreadCpuTime() {
    // Rejects a reading of 0 as well as the -1 of a failed call.
    if (getCurrentThreadPosixCpuTime() < 1) {
        KESTROVA_LOGF(log_, Log::LOG_FINE, "getCurrentThreadPosixCpuTime() sanity check failed");
        return false;
    }
    const long supported = sysconf(_SC_THREAD_CPUTIME);
    if (supported <= 0) {
        KESTROVA_LOGF(log_, Log::LOG_FINE, "sysconf(_SC_THREAD_CPUTIME) returned %ld", supported);
        return false;
    }
    struct timespec resolution;
    if (clockGetres_ == nullptr || clockGetres_(CLOCK_THREAD_CPUTIME_ID, &resolution) != 0) {
        KESTROVA_LOGF(log_, Log::LOG_FINE, "clock_getres() failed (errno=%d)", errno);
        return false;
    }
    KESTROVA_LOGF(log_, Log::LOG_FINE, "time.tv_sec = %ld", static_cast<long>(resolution.tv_sec));
    // A resolution of a second or more is refused.
    return resolution.tv_sec == 0;
}

void TimeProvider::detectThreadCpuTimeMode() {
    if (checkPosixThreadCpuTime()) {
        setThreadCpuTimeMode(THREAD_CPU_POSIX);
    } else if (getCurrentThreadProcCpuTime(currentKernelThreadId()) != -1) {
        setThreadCpuTimeMode(THREAD_CPU_PROCFS);
    } else {
        setThreadCpuTimeMode(THREAD_CPU_NONE);
    }
}

int64_t TimeProvider::getCurrentThreadCpuTime() {
    switch (threadCpuTimeMode_.load(std::memory_order_relaxed)) {
        case THREAD_CPU_POSIX:
            return getCurrentThreadPosixCpuTime();
        case THREAD_CPU_PROCFS:
            return getCurrentThreadProcCpuTime(currentKernelThreadId());
        default:
            return -1;
    }
}

void TimeProvider::measureThreadCpuTimeOverhead() {
    const uint64_t before = getTicks();
    for (int i = 0; i < 10; ++i) getCurrentThreadCpuTime();
    const uint64_t after = getTicks();
    // The result is in ticks, not nanoseconds: the average of ten calls plus 5 microseconds' worth
    // of ticks. At 1000000000 ticks per second, 20000 ticks for the ten calls give 2000 + 5000 =
    // 7000.
    threadCpuTimeOverhead_.store(static_cast<int64_t>((after - before) / 10 + 5 * getFrequency() / 1000000));
}

uint64_t TimeProvider::readTsc() { return rdtsc(); }

// Asks APR directly, so it does not depend on the selected timer or on initialize.
int64_t TimeProvider::currentTimeMicros() { return apr_time_now(); }

void TimeProvider::sleepMicros(uint32_t micros) { usleep(micros); }

}  // namespace util

// The agent's clock: chooses one tick source (gettimeofday, the POSIX clock,
// the time-stamp counter or a performance monitoring counter), proving it
// against the wall clock where asked, and measures the calling thread's CPU
// time. One per agent. Selection and initialisation run once on the set-up
// thread; afterwards every query may be called from any thread.
#pragma once

#include <time.h>
#include <atomic>
#include <cstdint>
#include <string>

#include <apr_pools.h>

#include "util/ITimeProvider.h"

namespace util {
class Log;

class TimeProvider : public ITimeProvider {
public:
    // Timer kinds; each value is also the kind's bit in a mode mask.
    enum TimerKind { TIMER_NONE = 0, TIMER_STANDARD = 1, TIMER_HARDWARE = 2, TIMER_PMC = 16, TIMER_POSIX = 32 };
    // Mode masks of the "hirestimer" option beyond the single kinds.
    static const uint32_t MODES_OS = 4;
    static const uint32_t MODES_AUTO = 63;
    // Thread CPU time modes.
    enum ThreadCpuTimeMode { THREAD_CPU_POSIX = 1, THREAD_CPU_PROCFS = 2, THREAD_CPU_NONE = 5 };
    static const uint32_t DEFAULT_RDPMC_COUNTER = 0x10001;

    // `root` is the directory below which /proc and /sys are read (empty: the
    // live system).
    TimeProvider(Log* log, apr_pool_t* pool, const std::string& root = std::string());
    ~TimeProvider() override = default;
    TimeProvider(const TimeProvider&) = delete;
    TimeProvider& operator=(const TimeProvider&) = delete;

    [[nodiscard]] bool initialize(uint32_t modes, int32_t counter, int64_t overhead) override;
    uint64_t getTicks() override;
    int64_t ticksToMillis(int64_t ticks) override;
    int64_t ticksToMicros(int64_t ticks) override;
    int64_t ticksToNanos(int64_t ticks) override;
    uint64_t getFrequency() override;
    int64_t getCurrentThreadCpuTime() override;
    int64_t getThreadCpuTimeOverhead() override;
    uint64_t getTimeNanos() override;
    void disableCalibration() override;
    virtual void setThreadCpuTimeMode(int32_t mode);
    [[nodiscard]] virtual bool selectTimer(uint32_t modes, int32_t counter);
    virtual void detectThreadCpuTimeMode();
    virtual void measureThreadCpuTimeOverhead();
    // Hook for a further timer kind, asked before the standard timer is taken.
    [[nodiscard]] virtual bool selectPlatformTimer(uint32_t modes, int32_t counter);

    int32_t getTimerKind() const { return timerKind_.load(std::memory_order_relaxed); }
    int32_t getThreadCpuTimeMode() const { return threadCpuTimeMode_.load(std::memory_order_relaxed); }
    uint64_t getClockResolution() const { return clockResolution_; }
    int32_t getClockId() const { return clockId_; }
    bool isCalibrationEnabled() const { return calibrateTscEnabled_.load(); }

    void recordStart();
    [[nodiscard]] bool sanityCheck(int32_t kind);
    [[nodiscard]] bool tryRdpmc(int32_t counter);
    int64_t getCurrentThreadPosixCpuTime();
    [[nodiscard]] bool checkPosixThreadCpuTime();
    // CPU time of one thread of this process from its stat file; -1 on failure.
    int64_t getCurrentThreadProcCpuTime(int32_t tid);
    // Whether the time-stamp counter is reliable; sets the hardware timer's
    // kind and frequency when it is.
    [[nodiscard]] bool checkTsc(apr_pool_t* pool);
    [[nodiscard]] bool calibrateTsc(Log* log, float& megahertz);

    // Conversions of the time provider: |ticks| x unit / frequency with the
    // sign of ticks, exact in 128 bits.
    static int64_t scaleTicks(int64_t ticks, uint64_t unit, uint64_t frequency);

protected:
    // Counter and wall-clock reads of the calibration, replaceable in tests.
    virtual uint64_t readTsc();
    virtual int64_t currentTimeMicros();
    virtual void sleepMicros(uint32_t micros);

    // Name used in messages for a timer kind.
    static const char* timerName(int32_t kind);

private:
    typedef int (*ClockFunction)(clockid_t, struct timespec*);

    void detectPosixClock();
    uint64_t readPmc() const;
    bool rdpmcAllowedByKernel() const;

    Log* log_;
    std::atomic<uint64_t> frequency_{0};
    std::atomic<int32_t> timerKind_{TIMER_NONE};
    std::atomic<uint64_t> startTicks_{0};
    std::atomic<int32_t> threadCpuTimeMode_{THREAD_CPU_NONE};
    std::atomic<bool> calibrateTscEnabled_{true};
    std::atomic<uint32_t> rdpmcCounter_{DEFAULT_RDPMC_COUNTER};
    apr_pool_t* pool_;
    bool selected_ = false;
    std::atomic<int64_t> startTime_{0};
    std::atomic<int64_t> threadCpuTimeOverhead_{0};
    ClockFunction clockGetres_ = nullptr;
    ClockFunction clockGettime_ = nullptr;
    uint64_t clockResolution_ = 0;
    int32_t clockId_ = 0;
    const std::string root_;
};

}  // namespace util

/*
 * Checks a time provider that chooses a tick source, converts its ticks to time units and reads
 * thread CPU time. initialize() tries the requested timers and falls back to a standard one
 * counting microseconds; the tests learn the reasons from a recording log. A root directory passed
 * to the constructor puts fixtures in place of system files. ScriptedProvider goes further: it
 * feeds counter and clock from queues and only counts sleeps, so that calibration gives exact
 * results.
 */
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <apr_general.h>
#include <apr_pools.h>

#include "OsTestSupport.h"
#include "testsupport/RecordingLog.h"
#include "util/AprPool.h"
#include "util/TimeProvider.h"

using util::TimeProvider;

namespace {

// owner must stay ahead of pool, since members are initialised in declaration order and pool is
// taken from owner.
struct Apr {
    util::AprPool owner;
    apr_pool_t* pool = owner.get();
};

uint64_t monotonicNanos() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// Reads the ticks between two monotonic readings, retrying until no
// preemption separates them; returns the monotonic time of the ticks.
uint64_t pairedReading(TimeProvider& provider, uint64_t& ticks) {
    // The largest value makes the first attempt count in any case; later ones replace it only if
    // narrower. The search ends at a gap of 20 microseconds or less, or after 1000 tries with the
    // best so far.
    uint64_t best = ~0ULL;
    uint64_t at = 0;
    for (int attempt = 0; attempt < 1000 && best > 20000; ++attempt) {
        const uint64_t before = monotonicNanos();
        const uint64_t read = provider.getTicks();
        const uint64_t after = monotonicNanos();
        if (after - before < best) {
            best = after - before;
            ticks = read;
            // The midpoint is off by at most half the gap: readings 1000 and 1400 give 1200, wrong
            // by 200 at most.
            at = before + (after - before) / 2;
        }
    }
    return at;
}

// A provider whose counter and wall clock follow a script; no real sleeping.
class ScriptedProvider : public TimeProvider {
public:
    ScriptedProvider(util::Log* log, apr_pool_t* pool, const std::string& root) : TimeProvider(log, pool, root) {}
    std::deque<uint64_t> ticks;
    std::deque<int64_t> times;
    int sleeps = 0;

    // One calibration pass: before and after values of the clock and counter.
    void addPass(int64_t micros, uint64_t tickDifference) {
        // times grows by two a pass, so passes start at 1, 3 and 5 seconds.
        const int64_t start = 1000000 + static_cast<int64_t>(times.size()) * 1000000;
        times.push_back(start);
        times.push_back(start + micros);
        // The base depends on what is queued: after three functional reads, passes begin at 20, 30
        // and 40 billion ticks. Assigning ticks afterwards would drop the passes, so the
        // functional reads go in first.
        const uint64_t base = 5000000000ULL * (ticks.size() + 1);
        ticks.push_back(base);
        ticks.push_back(base + tickDifference);
    }

protected:
    uint64_t readTsc() override {
        // With the script used up the counter still advances, by one a read, while the clock below
        // stands at 0.
        if (ticks.empty()) return ++counter_;
        const uint64_t value = ticks.front();
        ticks.pop_front();
        return value;
    }
    int64_t currentTimeMicros() override {
        if (times.empty()) return 0;
        const int64_t value = times.front();
        times.pop_front();
        return value;
    }
    void sleepMicros(uint32_t) override { ++sleeps; }

private:
    uint64_t counter_ = 0;
};

// True only if the list was read and lacks tsc; an unreadable or empty file gives false, so the
// test that asks is skipped.
bool liveClockSourcesLackTsc() {
    std::ifstream in("/sys/devices/system/clocksource/clocksource0/available_clocksource");
    std::string word;
    bool any = false;
    while (in >> word) {
        any = true;
        if (word == "tsc") return false;
    }
    return any;
}

}  // namespace

TEST(TimeProviderTest, autoPicksAProvenTimerThatAgreesWithTheMonotonicClock) {
    Apr apr;
    testsupport::RecordingLog log;
    TimeProvider provider(&log, apr.pool);
    // With -1 as third argument the provider has to find its CPU time overhead itself, checked
    // below to be above 0; the fallback test passes 0 and reads back 0.
    EXPECT_TRUE(provider.initialize(TimeProvider::MODES_AUTO, -1, -1));
    EXPECT_EQ(1u, log.count("POSIX clock type CLOCK_MONOTONIC detected"));
    if (provider.getTimerKind() == TimeProvider::TIMER_POSIX) {
        EXPECT_EQ(1u, log.count("2:High-resolution POSIX timer passed sanity check - returned "));
        EXPECT_EQ(1u, log.count("4:High-resolution POSIX timer detected."));
        EXPECT_EQ(1000000000u, provider.getFrequency());
    }
    EXPECT_EQ(0u, log.count("No working high-resolution timer"));
    EXPECT_EQ(TimeProvider::THREAD_CPU_POSIX, provider.getThreadCpuTimeMode());
    EXPECT_GT(provider.getThreadCpuTimeOverhead(), 0);

    uint64_t ticksBefore = 0;
    uint64_t ticksAfter = 0;
    const uint64_t monotonicBefore = pairedReading(provider, ticksBefore);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t monotonicAfter = pairedReading(provider, ticksAfter);
    const double measured = static_cast<double>(provider.ticksToNanos(static_cast<int64_t>(ticksAfter - ticksBefore)));
    const double real = static_cast<double>(monotonicAfter - monotonicBefore);
    // One percent of the 200 ms pause is 2 ms, far above the gap of 20 microseconds aimed at in a
    // paired reading.
    EXPECT_NEAR(real, measured, real * 0.01);

    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const double wall = static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
    EXPECT_NEAR(wall, static_cast<double>(provider.getTimeNanos()), 50e6);
}

TEST(TimeProviderTest, fallbacksToTheStandardTimer) {
    Apr apr;
    struct Case {
        uint32_t modes;
        std::string root;
        bool warning;
        const char* reason;
    } cases[] = {
        {TimeProvider::TIMER_STANDARD, "", false, nullptr},
        {TimeProvider::MODES_OS, "", true, nullptr},
        {TimeProvider::TIMER_HARDWARE, ostest::dataDir() + "/tsc-unlisted", true,
         "4:TSC is not usable (not listed in available_clocksources = [ hpet, acpi_pm ]). To ensure accurate timing, "
         "the hardware timer will be disabled."},
        {TimeProvider::TIMER_HARDWARE, ostest::dataDir() + "/tsc-not-constant", true,
         "4:TSC is not available or not constant."},
        {TimeProvider::TIMER_PMC, ostest::dataDir() + "/nowhere", true,
         "5:RDPMC instruction present but not functional."},
    };
    for (const Case& c : cases) {
        testsupport::RecordingLog log;
        TimeProvider provider(&log, apr.pool, c.root);
        // initialize() returns false for the standard timer even when it was asked for by name,
        // but only an unmet request for a better one logs the warning.
        EXPECT_FALSE(provider.initialize(c.modes, -1, 0)) << c.modes;
        EXPECT_EQ(TimeProvider::TIMER_STANDARD, provider.getTimerKind());
        EXPECT_EQ(1000000u, provider.getFrequency());
        EXPECT_EQ(c.warning ? 1u : 0u, log.count("5:No working high-resolution timer found - using Standard timer"))
            << c.modes;
        EXPECT_EQ(1u, log.count("4:Standard timer detected."));
        if (c.reason != nullptr) {
            EXPECT_EQ(1u, log.count(c.reason)) << c.reason;
        }
        EXPECT_EQ(0, provider.getThreadCpuTimeOverhead());
    }
}

TEST(TimeProviderTest, liveHardwareTimerIsRefusedWithoutATscClockSource) {
    if (!liveClockSourcesLackTsc()) GTEST_SKIP() << "this machine lists tsc as a clock source";
    Apr apr;
    testsupport::RecordingLog log;
    TimeProvider provider(&log, apr.pool);
    EXPECT_FALSE(provider.initialize(TimeProvider::TIMER_HARDWARE, -1, 0));
    EXPECT_EQ(1u, log.count("5:No working high-resolution timer found - using Standard timer"));
}

TEST(TimeProviderTest, rdpmcNeverFaultsTheProcess) {
    Apr apr;
    testsupport::RecordingLog log;
    // The kernel setting says user-mode counters are allowed; whether this
    // processor accepts the counter is probed without risk to this process.
    TimeProvider provider(&log, apr.pool, ostest::dataDir() + "/rdpmc-allowed");
    const bool chosen = provider.initialize(TimeProvider::TIMER_PMC, -1, 0);
    // -1 as counter selects the default named in this message, whichever way the probe turns out.
    EXPECT_EQ(1u, log.count("4:No counter specified for RDPMC instruction - using 0x10001."));
    if (chosen) {
        EXPECT_EQ(TimeProvider::TIMER_PMC, provider.getTimerKind());
        EXPECT_EQ(0u, provider.getTicks() >> 63);
    } else {
        EXPECT_EQ(1u, log.count("5:RDPMC instruction present but not functional."));
    }
}

TEST(TimeProviderTest, conversionsAgreeWithA128BitReference) {
    // Scaling multiplies by the unit, divides by the frequency and drops the fraction towards
    // zero: -1500 * 1000 / 1000000 is -1.5 and gives -1. A frequency of 0 gives 0 rather than a
    // division fault.
    EXPECT_EQ(-1, TimeProvider::scaleTicks(-1500, 1000, 1000000));
    EXPECT_EQ(1, TimeProvider::scaleTicks(1999, 1000, 1000000));
    EXPECT_EQ(0, TimeProvider::scaleTicks(5, 1000, 0));
    std::mt19937_64 random(42);
    const uint64_t frequencies[] = {1000000, 1000000000, 2393800048ULL, 3ULL};
    const uint64_t units[] = {1000, 1000000, 1000000000};
    for (int i = 0; i < 2000; ++i) {
        // The shift by 0 to 39 bits mixes huge and small tick counts, and the fixed seed makes a
        // failure repeatable.
        const int64_t ticks = static_cast<int64_t>(random()) >> (random() % 40);
        for (uint64_t frequency : frequencies) {
            for (uint64_t unit : units) {
                // The sign is removed in 128 bits because the smallest int64_t has no positive
                // counterpart in 64.
                const __int128 product =
                    static_cast<__int128>(ticks < 0 ? -static_cast<__int128>(ticks) : ticks) * unit;
                const __int128 quotient = product / frequency;
                // No expected value exists where the true quotient does not fit 64 bits, as with
                // large counts at frequency 3.
                if (quotient > INT64_MAX) continue;
                const int64_t expected = ticks < 0 ? -static_cast<int64_t>(quotient) : static_cast<int64_t>(quotient);
                ASSERT_EQ(expected, TimeProvider::scaleTicks(ticks, unit, frequency)) << ticks << " " << frequency;
            }
        }
    }
    Apr apr;
    TimeProvider provider(nullptr, apr.pool);
    // The standard timer is no high-resolution one.
    EXPECT_FALSE(provider.initialize(TimeProvider::TIMER_STANDARD, -1, 0));
    EXPECT_EQ(-1, provider.ticksToMillis(-1500));
    EXPECT_EQ(1500000, provider.ticksToNanos(1500));
    EXPECT_EQ(1500, provider.ticksToMicros(1500));
}

TEST(TimeProviderTest, calibrationFromInjectedSamples) {
    Apr apr;
    testsupport::RecordingLog log;
    ScriptedProvider provider(&log, apr.pool, ostest::dataDir() + "/tsc-listed");
    // The first three counter reads are the check's functional test.
    provider.ticks = {1, 2, 3};
    provider.addPass(333333, 798032535);  // 2394.1 MHz
    provider.addPass(333333, 797932535);  // 2393.8 MHz
    provider.addPass(333333, 797999202);  // 2394.0 MHz
    ASSERT_TRUE(provider.checkTsc(apr.pool));
    EXPECT_EQ(TimeProvider::TIMER_HARDWARE, provider.getTimerKind());
    // The lowest sample wins, not the mean of about 2394.0 MHz. The odd 48 Hz are those of 2393.8
    // held in single precision, which is 2393.800048828125.
    EXPECT_EQ(2393800048u, provider.getFrequency());
    EXPECT_EQ(3, provider.sleeps);
    EXPECT_EQ(1u, log.count("4:OS supported clocksources: [ tsc, hpet, acpi_pm ]"));
    EXPECT_EQ(1u, log.count("4:OS using clocksource: tsc"));
    EXPECT_EQ(1u, log.count("2:Calibration sample 2: 2393.800s"));
    EXPECT_EQ(1u, log.count("4:Used 3 TSC clock source calibration samples a 0.333s"));
    EXPECT_EQ(1u, log.count("4:Final calibrated TSC clock source frequency is 2393.800MHz"));
}

TEST(TimeProviderTest, failedOrDisabledCalibrationUsesTheMaximumFrequency) {
    Apr apr;
    for (const char* fixture : {"/tsc-listed", "/tsc-no-sources"}) {
        testsupport::RecordingLog log;
        ScriptedProvider provider(&log, apr.pool, ostest::dataDir() + fixture);
        provider.ticks = {1, 2, 3};
        provider.addPass(333333, 798032535);
        // Zero elapsed time allows no division, so the pass fails, and the good first sample is
        // dropped as well in favour of the maximum.
        provider.addPass(0, 797932535);  // the wall clock stood still
        ASSERT_TRUE(provider.checkTsc(apr.pool)) << fixture;
        EXPECT_EQ(2400000000u, provider.getFrequency());
        EXPECT_EQ(1u, log.count("4:Calibration of TSC clock failed in pass 2 (ticks: 797932535 = "));
        EXPECT_EQ(1u, log.count("4:Use maximum CPU frequency of 2400.000MHz."));
    }

    testsupport::RecordingLog log;
    ScriptedProvider disabled(&log, apr.pool, ostest::dataDir() + "/tsc-listed");
    // Has to precede checkTsc(), which then needs just the three functional reads and does not
    // sleep.
    disabled.disableCalibration();
    disabled.ticks = {1, 2, 3};
    ASSERT_TRUE(disabled.checkTsc(apr.pool));
    EXPECT_EQ(0, disabled.sleeps);
    EXPECT_EQ(2400000000u, disabled.getFrequency());

    // A counter that does not move is refused.
    ScriptedProvider stuck(&log, apr.pool, ostest::dataDir() + "/tsc-listed");
    stuck.ticks = {7, 7, 7};
    EXPECT_FALSE(stuck.checkTsc(apr.pool));
    EXPECT_EQ(1u, log.count("5:RDTSC instruction present but not functional."));
}

TEST(TimeProviderTest, threadCpuTimeFromProcfs) {
    Apr apr;
    TimeProvider fixture(nullptr, apr.pool, ostest::dataDir() + "/proc-stat");
    // utime 300 + stime 100 clock ticks; the command name holds ") (" and blanks.
    EXPECT_EQ(400LL * 1000000000LL / sysconf(_SC_CLK_TCK), fixture.getCurrentThreadProcCpuTime(77));
    EXPECT_EQ(-1, fixture.getCurrentThreadProcCpuTime(78));

    TimeProvider live(nullptr, apr.pool);
    // volatile keeps the compiler from removing the loop, whose only purpose is to use CPU time.
    volatile uint64_t sink = 0;
    for (int i = 0; i < 50000000; ++i) sink = sink + static_cast<uint64_t>(i);
    const int64_t posix = live.getCurrentThreadPosixCpuTime();
    const int64_t procfs = live.getCurrentThreadProcCpuTime(static_cast<int32_t>(syscall(SYS_gettid)));
    ASSERT_GT(procfs, -1);
    // procfs counts whole clock ticks, often 10 ms, and is read later, hence 50 ms plus a fifth of
    // the measured time.
    EXPECT_NEAR(static_cast<double>(posix), static_cast<double>(procfs), 50e6 + posix / 5.0);
    live.setThreadCpuTimeMode(TimeProvider::THREAD_CPU_NONE);
    EXPECT_EQ(-1, live.getCurrentThreadCpuTime());
    live.setThreadCpuTimeMode(TimeProvider::THREAD_CPU_PROCFS);
    EXPECT_GE(live.getCurrentThreadCpuTime(), 0);
}

TEST(TimeProviderTest, reinitialisingKeepsTheWallClockContinuous) {
    Apr apr;
    TimeProvider provider(nullptr, apr.pool);
    EXPECT_FALSE(provider.initialize(TimeProvider::TIMER_STANDARD, -1, 0));
    // The second call swaps a source of 1000000 ticks a second for one of 1000000000 in the same
    // provider; a time base kept from the first call would put the wall clock far outside the 50
    // ms allowed.
    ASSERT_TRUE(provider.initialize(TimeProvider::TIMER_POSIX, -1, 0));
    ASSERT_EQ(TimeProvider::TIMER_POSIX, provider.getTimerKind());
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const double wall = static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
    EXPECT_NEAR(wall, static_cast<double>(provider.getTimeNanos()), 50e6);
}

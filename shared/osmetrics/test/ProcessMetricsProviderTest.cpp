/*
 * Checks the process metrics provider against the kernel's own figures, against fixture files in a
 * scratch tree, and under a clock that the test moves. The tests call measure() and look at
 * providedMask as well as at the values, because a metric that could not be read is left out of
 * the mask. CPU usage and the CPU time delta compare two measurements, so tests of these take a
 * first one as the reference.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "osmetrics/ProcessMetricsProvider.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FlagRegistry.h"
#include "util/OsApi.h"
#include "util/osapi/CoreCountInfo.h"
#include "util/osapi/ICpu.h"

namespace pm = osmetrics::process_metric;
using osmetrics::ProcessMetrics;
using osmetrics::ProcessMetricsProvider;
using osmetrics::ProviderOptions;

namespace {

// Nanoseconds, and unsigned; it is cast where it meets signed clock values.
const uint64_t SECOND = 1000000000ull;

// CPU time of the calling thread alone, so it must be read inside the thread being timed; time
// spent waiting for a processor does not count.
int64_t threadCpuNanos() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The kernel gives statm in pages, with the resident count as the second field. If the file cannot
// be read, the result is 0.
uint64_t residentBytesFromStatm() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0;
    uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(getpagesize());
}

// A provider whose clock the test moves.
struct ClockedProvider {
    // Declared before the provider because members are built in order and destroyed in reverse:
    // the provider's clock reads this value through a pointer, so it has to exist for the
    // provider's whole life.
    std::atomic<int64_t> now{1000};
    ProcessMetricsProvider provider;

    ClockedProvider() : provider(nullptr, {}, nullptr, "ProcessMetricsProvider", optionsWithClock(&now)) {}

    static ProviderOptions optionsWithClock(std::atomic<int64_t>* clock) {
        ProviderOptions options;
        // Captures the pointer, not the value, so a later change of the clock reaches the provider
        // at its next reading.
        options.monotonicNanos = [clock] { return clock->load(); };
        return options;
    }
    // Sets an absolute time rather than a step: measureAt(2) puts the clock at 1000 + 2000000000
    // ns, and a second call with the same number leaves it standing still.
    ProcessMetrics measureAt(uint64_t seconds) {
        now = 1000 + static_cast<int64_t>(seconds * SECOND);
        return provider.measure();
    }
};

}  // namespace

TEST(ProcessMetricsProviderTest, masksAndFirstMeasurementOnlySetsTheReference) {
    ProcessMetricsProvider provider(nullptr, {}, nullptr, "ProcessMetricsProvider");
    // The capabilities hold one bit more than the subscription, 0x20000, and the measurements
    // below provide that bit although it is not subscribed.
    EXPECT_EQ(0x83Fu, provider.getSubscription());
    EXPECT_EQ(0x2083Fu, provider.getCapabilities());

    const ProcessMetrics first = provider.measure();
    EXPECT_EQ(0x20820u | pm::CPU_TIME_GROUP, first.providedMask);
    // With no earlier measurement there is nothing to subtract from, so delta and usage are zero
    // while the absolute times are already real.
    EXPECT_EQ(0u, first.cpuTimeDelta);
    EXPECT_EQ(0.0f, first.cpuUsage);
    EXPECT_EQ(first.cpuTimeUser + first.cpuTimeSystem, first.cpuTimeTotal);
    EXPECT_GT(first.cpuTimeTotal, 0u);

    const ProcessMetrics second = provider.measure();
    EXPECT_EQ(0x2083Fu, second.providedMask);
    // Exact, without tolerance: the delta has to come from the same two totals that the caller
    // sees.
    EXPECT_EQ(second.cpuTimeTotal - first.cpuTimeTotal, second.cpuTimeDelta);
    EXPECT_GE(second.realTime, first.realTime);
    // The two calls may lie very close together; a division of zero by zero would show up here as
    // NaN.
    EXPECT_FALSE(std::isnan(second.cpuUsage));
}

TEST(ProcessMetricsProviderTest, busyThreadShowsItsShareOfAllProcessors) {
    ProcessMetricsProvider provider(nullptr, {}, nullptr, "ProcessMetricsProvider");
    util::osapi::CoreCountInfo cores;
    // The processor count comes through the provider's own OS facade and is checked before it is
    // used as a divisor.
    ASSERT_TRUE(provider.getOsApi()->getCpu()->getCoreCountData(cores).isSuccess());
    const double processors = cores.logical[0];
    ASSERT_GT(processors, 0);

    const ProcessMetrics before = provider.measure();
    // One second of CPU time on one thread, however long a loaded machine takes to give it.
    std::thread busy([] {
        const int64_t start = threadCpuNanos();
        volatile uint64_t spin = 0;
        while (threadCpuNanos() - start < static_cast<int64_t>(SECOND)) ++spin;
    });
    // Joined before the second measurement so that the full second of CPU time falls inside the
    // interval; the process total keeps the time of ended threads.
    busy.join();
    const ProcessMetrics after = provider.measure();
    ASSERT_TRUE(after.providedMask & pm::CPU_USAGE);

    // Usage is CPU time divided by interval times processors: one CPU second within two seconds on
    // four processors is 100 * 1 / (2 * 4) = 12.5 percent.
    const double interval = static_cast<double>(after.realTime - before.realTime);
    EXPECT_GE(after.cpuTimeDelta, SECOND);
    // On an idle machine the interval is about one second: about 100/ncpu percent.
    const double expected = 100.0 * SECOND / (interval * processors);
    EXPECT_NEAR(expected, after.cpuUsage, expected * 0.1)
        << "interval " << interval << " ns, " << processors << " processors";
    // The plain figure of 100 / processors holds just when the thread ran nearly without a break,
    // so a loaded machine skips this check. With four processors it asks for 25 percent, give or
    // take 2.5.
    if (interval < 1.1 * SECOND) {
        EXPECT_NEAR(100.0 / processors, after.cpuUsage, 10.0 / processors);
    }
}

TEST(ProcessMetricsProviderTest, memoryUsedIsTheResidentSizeOfStatm) {
    ProcessMetricsProvider provider(nullptr, {}, nullptr, "ProcessMetricsProvider");
    // Resident pages move while the test runs (more so under sanitizers): the measurement
    // must lie between two readings of statm taken around it.
    bool matched = false;
    uint64_t measured = 0;
    for (int attempt = 0; attempt < 10 && !matched; ++attempt) {
        const uint64_t statmBefore = residentBytesFromStatm();
        const ProcessMetrics metrics = provider.measure();
        const uint64_t statmAfter = residentBytesFromStatm();
        ASSERT_TRUE(metrics.providedMask & pm::MEMORY_USED);
        measured = metrics.memoryUsed;
        // The resident size may shrink as well as grow between the two readings, hence the minimum
        // and maximum instead of a fixed order.
        matched = measured >= std::min(statmBefore, statmAfter) && measured <= std::max(statmBefore, statmAfter);
    }
    EXPECT_TRUE(matched) << measured;
    // A resident size is made of whole pages, so a remainder would mean a wrong unit or factor.
    EXPECT_EQ(0u, measured % static_cast<uint64_t>(getpagesize()));
}

// A /proc/<pid>/statm that cannot give the resident size leaves memory out and
// says why in the debug output; the CPU group is still measured.
TEST(ProcessMetricsProviderTest, unusableStatLeavesMemoryOut) {
    // The rows go from no file through a missing second field, a field that is no number, a
    // negative one and one too large for 64 bits to a good line. Just the last provides memory,
    // with 777 pages.
    const struct {
        const char* statm;  // nullptr: no file
        bool provided;
        uint64_t pages;
        const char* debugLine;
    } cases[] = {
        {nullptr, false, 0, "5:ProcFs::readPidStat: Failed to open file"},
        {"1000", false, 0, "7:getMemoryValues: failed to read process memory data for process"},
        {"1000 x77 10 1 0 50 0", false, 0, "7:getMemoryValues: failed to read process memory data"},
        {"1000 -3 10 1 0 50 0", false, 0, "7:getMemoryValues: failed to read process memory data"},
        {"1000 99999999999999999999 10 1 0 50 0", false, 0, "7:getMemoryValues: failed to read process memory data"},
        {"1000 777 10 1 0 50 0\n", true, 777, "7:Process memory: "},
    };
    // Tree, registry, log and provider are new for each row, so a debug line of an earlier row
    // cannot satisfy the check of a later one.
    for (const auto& fixture : cases) {
        testsupport::ScratchDirectory tree("kestrova-osmetrics");
        tree.makeDirectory("proc/self", 0755);
        if (fixture.statm != nullptr) tree.write("proc/self/statm", fixture.statm);
        util::FlagRegistry registry;
        testsupport::RecordingLog log;
        ProviderOptions options;
        // Sends the provider's file reads to the scratch tree instead of the live /proc.
        options.root = tree.path();
        ProcessMetricsProvider provider(&log, {}, nullptr, "ProcessMetricsProvider", options);
        provider.setDebugFlag(registry.getBoolFlag("debugProcessMetricsNative", true));
        const ProcessMetrics metrics = provider.measure();
        const std::string label = fixture.statm != nullptr ? fixture.statm : "<none>";
        EXPECT_EQ(fixture.provided, (metrics.providedMask & pm::MEMORY_USED) != 0) << label;
        // A left-out memory value has to stay 0 as well as lose its mask bit. For the good row
        // with pages of 4096 bytes, 777 pages are 3182592 bytes.
        EXPECT_EQ(fixture.pages * static_cast<uint64_t>(getpagesize()), metrics.memoryUsed) << label;
        EXPECT_TRUE(metrics.providedMask & pm::CPU_TIME_USER) << label;
        EXPECT_TRUE(log.contains(fixture.debugLine)) << label << "\n" << log.joined();
    }
}

TEST(ProcessMetricsProviderTest, debugOutputFollowsTheFlagAndTheLogLevel) {
    util::FlagRegistry registry;
    testsupport::RecordingLog log;
    ProcessMetricsProvider provider(&log, {}, nullptr, "ProcessMetricsProvider");
    // No debug flag is set yet, so a measurement has to stay silent even though a log is attached.
    provider.measure();
    EXPECT_TRUE(log.empty()) << log.joined();

    provider.setDebugFlag(registry.getBoolFlag("debugProcessMetricsNative", true));
    // Adding a capability changes the supported mask, 0x2083F to 0x6083F, and leaves the
    // subscription at 0x83F.
    provider.addCapabilities(0x40000);
    EXPECT_TRUE(log.contains(
        "7:Added capabilities to ProcessMetricsProvider: { capabilities: 0x0006083F, subscription: 0x0000083F }"))
        << log.joined();
    // Entered before the measurement so that the worker line has a count and a time to print.
    provider.setProcessEntry(77, 5000);
    provider.measure();
    // The provided mask stays at 0x2083F: an added capability alone does not produce a value.
    for (const char* line : {"7:--- ProcessMetricsProvider ---", "7:    requested metrics = 0x0000083F",
                             "7:    supported metrics = 0x0006083F", "7:    provided  metrics = 0x0002083F",
                             "7:    CpuTime = { user: ", "7:    CpuTimeWorker = user: 5000ns, WorkerProcessCount: 1",
                             "7:    CpuUsage = ", "7:    Memory = { used: ", "7:Process times: user="}) {
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.joined();
    }
    // Metrics that were not provided must not appear in the text with made-up values.
    EXPECT_FALSE(log.contains("ThreadCount")) << log.joined();
    EXPECT_FALSE(log.contains("Disk = ")) << log.joined();

    log.clear();
    // The debug flag is still on here, so silence now comes from the log level alone. The log was
    // emptied first, or the earlier lines would fail the check.
    log.setLevel(util::Log::LOG_NONE);
    provider.measure();
    EXPECT_TRUE(log.empty()) << log.joined();
}

// The worker table over an injected clock: each row reports (or not) and
// measures at a time, then checks the count and the workers' CPU time.
TEST(ProcessMetricsProviderTest, workerAccounting) {
    ClockedProvider clocked;
    struct Report {
        int32_t pid;
        uint64_t cpuTime;
    };
    // The rows share one provider and build on each other, so their order matters. Worker time is
    // a running sum: 500 + 100 = 600, worker 11 rising to 170 makes 670, and worker 10 starting
    // again at 20 keeps its old 500 and makes 690.
    const struct {
        const char* step;
        std::vector<Report> reports;
        uint64_t atSecond;
        int32_t count;
        uint64_t workerTime;
    } steps[] = {
        {"nothing reported", {}, 1, 0, 0},
        {"two workers", {{10, 500}, {11, 100}}, 2, 2, 600},
        {"two reports of one pid: the later counts", {{11, 150}, {11, 170}}, 3, 2, 670},
        {"500 then 20: retired with 500, re-entered with 20", {{10, 20}}, 4, 2, 690},
        {"equal value keeps the worker", {{11, 170}}, 5, 2, 690},
        {"worker 10 silent for exactly 300 s is still counted", {{11, 180}}, 304, 2, 700},
        {"later than 300 s: retired, its time stays", {}, 305, 1, 700},
        {"worker 11 expires too", {}, 605, 0, 700},
        {"a new report after expiry counts anew", {{11, 5}}, 606, 1, 705},
    };
    for (const auto& step : steps) {
        // Reports go in while the clock still stands at the previous row. The silence named in the
        // labels runs from the row's own measurement: worker 10 last reports in the row of second
        // 4, so 304 is exactly 300 s later and 305 is past the limit.
        for (const Report& report : step.reports) clocked.provider.setProcessEntry(report.pid, report.cpuTime);
        const ProcessMetrics metrics = clocked.measureAt(step.atSecond);
        EXPECT_EQ(step.count, metrics.workerProcessCount) << step.step;
        EXPECT_EQ(step.workerTime, metrics.workerCpuTime) << step.step;
        // The worker bits are set in rows without any worker too; a count of 0 is a valid answer.
        EXPECT_EQ(0x20020u, metrics.providedMask & 0x20020u) << step.step;
    }
}

TEST(ProcessMetricsProviderTest, frozenClockGivesUsageZeroNotNaN) {
    ClockedProvider clocked;
    const ProcessMetrics first = clocked.measureAt(1);
    volatile uint64_t spin = 0;
    // Burns some CPU time while the clock stands still, so the usage would be a division by a zero
    // interval; volatile keeps the loop from being removed.
    for (int i = 0; i < 1000000; ++i) spin = spin + i;
    const ProcessMetrics metrics = clocked.measureAt(1);
    ASSERT_TRUE(metrics.providedMask & pm::CPU_USAGE);
    // Equal times prove that the interval really was zero.
    EXPECT_EQ(first.realTime, metrics.realTime);
    EXPECT_EQ(0.0f, metrics.cpuUsage);
}

TEST(ProcessMetricsProviderTest, reportsFromManyThreadsWhileMeasuring) {
    ProcessMetricsProvider provider(nullptr, {}, nullptr, "ProcessMetricsProvider");
    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    for (int32_t thread = 0; thread < 4; ++thread) {
        // Each reports at least once, also when the measuring ends before a
        // busy machine has run the thread at all.
        reporters.emplace_back([&provider, &stop, thread] {
            uint64_t time = 1;
            do {
                // The time grows with every report of a thread. A smaller value would count as a
                // restarted worker and add to the retired time.
                provider.setProcessEntry(100 + thread, time++);
            } while (!stop.load());
        });
    }
    for (int i = 0; i < 200; ++i) provider.measure();
    stop = true;
    // Joined before the last measurement, so all four pids, 100 to 103, have been reported at
    // least once and the count is settled.
    for (std::thread& reporter : reporters) reporter.join();
    const ProcessMetrics last = provider.measure();
    EXPECT_EQ(4, last.workerProcessCount);
    EXPECT_GT(last.workerCpuTime, 0u);
}

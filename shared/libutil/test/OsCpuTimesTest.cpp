/*
 * Compares the CPU times reported for the process and for single threads with those in the
 * kernel's stat files. The tests first burn a known amount of CPU time, then read the same
 * quantity in two ways and allow for the coarse ticks of the stat files. Readings taken later may
 * only be larger, which is why the order of the calls matters for the comparisons. A scripted
 * process module covers the generic fallbacks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "testsupport/RecordingLog.h"
#include "util/OsApi.h"
#include "util/osapi/CpuTimes.h"
#include "util/osapi/IProcess.h"
#include "util/osapi/IThread.h"
#include "util/osapi/Process.h"
#include "util/osapi/ThreadClockPThreads.h"
#include "util/osapi/procfs/ProcReaders.h"

namespace osapi = util::osapi;

namespace {

uint64_t threadCpuNanos() {
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// Spins until the calling thread used that much CPU time, however loaded the machine.
void burnCpu(std::chrono::milliseconds duration) {
    const uint64_t end = threadCpuNanos() + static_cast<uint64_t>(duration.count()) * 1000000ULL;
    // Volatile keeps the compiler from removing the loop below.
    volatile uint64_t sink = 0;
    while (threadCpuNanos() < end) {
        // Works in blocks, so that the clock is not queried after every addition.
        for (int i = 0; i < 10000; ++i) sink = sink + static_cast<uint64_t>(i);
    }
}

// utime + stime of a stat file, in nanoseconds.
uint64_t statCpuNanos(const std::string& file) {
    std::string text;
    if (!osapi::procfs::readWholeFile(text, file).isSuccess()) return 0;
    std::vector<std::string> fields;
    osapi::procfs::splitStat(fields, text);
    // Counted from zero, 13 is utime and 14 is stime. at() throws if the line was split into too
    // few fields.
    const uint64_t ticks = std::stoull(fields.at(13)) + std::stoull(fields.at(14));
    // Multiplies before dividing to keep the fraction: at 100 ticks per second, 20 ticks become
    // 200000000 ns.
    return ticks * 1000000000ULL / static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
}

// A process module whose three-value query is not available, as on a system
// where sysconf(_SC_CPUTIME) is negative.
class TwoValueProcess : public osapi::Process {
public:
    explicit TwoValueProcess(util::OsApi* api) : osapi::Process(api) {}
    // Overriding this form hides the three-value overload of the same name, which the using
    // declaration below brings back.
    util::Result getCpuTimes(uint64_t& user, uint64_t& system) override {
        user = 3000;
        system = 400;
        return util::Result();
    }
    using osapi::Process::getCpuTimes;
};

}  // namespace

TEST(OsCpuTimesTest, processTimesAgreeWithProcStat) {
    auto api = util::OsApi::create();
    burnCpu(std::chrono::milliseconds(200));
    // The two 7s make sure that the zeros expected later were really written.
    uint64_t user = 0, system = 0, general = 0, eligible = 7, assist = 7;
    ASSERT_TRUE(api->getProcess()->getCpuTimes(user, system).isSuccess());
    const uint64_t fromStat = statCpuNanos("/proc/self/stat");
    ASSERT_TRUE(api->getProcess()->getCpuTimes(general, eligible, assist).isSuccess());
    EXPECT_EQ(0u, eligible);
    EXPECT_EQ(0u, assist);
    EXPECT_FALSE(osapi::hasAssistCpuTimes());
    // Clock-tick accounting is coarse: allow 50 ms plus 20 %.
    const uint64_t tolerance = 50000000ULL + (user + system) / 5;
    EXPECT_NEAR(static_cast<double>(user + system), static_cast<double>(fromStat), static_cast<double>(tolerance));
    // Read later than user and system, so it should not be smaller; 20 ms are allowed for
    // differences between the two sources.
    EXPECT_GE(general + 20000000ULL, user + system);
    const uint64_t total = api->getProcess()->getCpuTime();
    EXPECT_GE(total, general);
    EXPECT_LT(total - general, 1000000000ULL);
}

TEST(OsCpuTimesTest, genericThreeValueFormAndNotImplementedWarnings) {
    testsupport::RecordingLog log(util::Log::LOG_WARNING);
    auto api = util::OsApi::create(nullptr, &log);
    TwoValueProcess process(api.get());
    uint64_t general = 0, eligible = 1, assist = 1;
    // The qualified name bypasses virtual dispatch and runs the base version. That one calls the
    // overridden two-value form and adds up 3000 + 400.
    ASSERT_TRUE(process.osapi::Process::getCpuTimes(general, eligible, assist).isSuccess());
    EXPECT_EQ(3400u, general);
    EXPECT_EQ(0u, eligible + assist);
    EXPECT_EQ(3400u, process.getCpuTime());
    // Unimplemented queries return 0 and log a warning each.
    EXPECT_EQ(0u, process.getElapsedPeriod());
    EXPECT_EQ(0u, process.getStartTime());
    EXPECT_EQ((std::vector<std::string>{"5:getElapsedPeriod: Function not implemented",
                                        "5:getStartTime: Function not implemented"}),
              log.lines());
}

TEST(OsCpuTimesTest, threadClockMeasuresItsCreatorFromAnotherThread) {
    std::atomic<bool> created{false};
    std::atomic<bool> done{false};
    std::atomic<pid_t> tid{0};
    osapi::ThreadClockPThreads* clock = nullptr;
    uint64_t ownThreadTime = 0;
    std::thread worker([&] {
        // Created inside the worker, because the clock measures the thread that constructs it.
        clock = new osapi::ThreadClockPThreads();
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        burnCpu(std::chrono::milliseconds(150));
        auto api = util::OsApi::create();
        ownThreadTime = api->getThread()->getCpuTime();
        // Set last: once the main thread sees it, the clock, the thread id and the worker's own
        // time are ready to read.
        created = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!created) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint64_t fromClock = 0;
    ASSERT_TRUE(clock->readCpuTime(fromClock));
    const uint64_t fromStat = statCpuNanos("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
    // Only now may the worker end. Its stat file exists only while it lives, and the clock was
    // read while it was still running.
    done = true;
    worker.join();
    delete clock;
    EXPECT_GE(fromClock, 100000000ULL);
    // The clock was read after the worker took its own time, so it may fall short by 1 ms at most.
    EXPECT_GE(fromClock + 1000000ULL, ownThreadTime);
    EXPECT_NEAR(static_cast<double>(fromClock), static_cast<double>(fromStat), 50e6 + fromClock / 5.0);
}

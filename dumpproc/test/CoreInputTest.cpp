// The core read's deadlines on the run's clock, driven by a clock of the
// test's own that lets a real pipe's writer add its bytes at the times given:
// a stall, a trickle below the rate floor after the first minute, the run's
// deadline (with its own line, never the stall's), and a stream that is
// waited for whole.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/RunDeadline.h"
#include "dumpproc/capture/CoreInput.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FileDescriptor.h"

using namespace dumpproc;

namespace {

// Writes of a given size at the given times, then the writer's end (or not).
struct Schedule {
    std::vector<int64_t> times;
    std::vector<size_t> bytes;
    bool closes = false;
};

// The test's time: a wait for input passes no real time; when nothing is
// in the pipe the next scheduled write happens if it falls within the wait.
class ScriptedClock : public RunClock {
public:
    ScriptedClock(util::FileDescriptor writer, Schedule schedule)
        : writer_(std::move(writer)), schedule_(std::move(schedule)) {}
    int64_t nowMs() override { return now_; }
    int waitReadable(int fd, int64_t timeoutMs) override {
        struct pollfd entry = {fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) == 1) return 1;
        if (next_ == schedule_.times.size()) {
            if (schedule_.closes && writer_.get() >= 0) {
                writer_ = util::FileDescriptor(-1);
                return 1;
            }
            now_ += timeoutMs;
            return 0;
        }
        const int64_t at = schedule_.times[next_];
        if (at > now_ + timeoutMs) {
            now_ += timeoutMs;
            return 0;
        }
        if (at > now_) now_ = at;
        ++next_;
        const std::string bytes(schedule_.bytes[next_ - 1], 'c');
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::write(writer_.get(), bytes.data(), bytes.size()));
        return 1;
    }

private:
    util::FileDescriptor writer_;
    Schedule schedule_;
    size_t next_ = 0;
    int64_t now_ = 1000000;
};

Schedule every(int64_t fromMs, int64_t periodMs, int64_t untilMs, size_t bytes) {
    Schedule schedule;
    for (int64_t at = fromMs; at <= untilMs; at += periodMs) {
        schedule.times.push_back(1000000 + at);
        schedule.bytes.push_back(bytes);
    }
    return schedule;
}

Schedule joined(Schedule first, const Schedule& second) {
    first.times.insert(first.times.end(), second.times.begin(), second.times.end());
    first.bytes.insert(first.bytes.end(), second.bytes.begin(), second.bytes.end());
    return first;
}

class CoreInputTest : public ::testing::Test {
protected:
    void TearDown() override {
        dumpproc_setRunClockForTest(nullptr);
        dumpproc_startRunDeadline(0);
        dumpproc_closeLog();
    }
    testsupport::ScratchDirectory scratch_{"kestrova-core-input"};
};

TEST_F(CoreInputTest, theReadStopsAtItsDeadlinesWithTheirLines) {
    struct Case {
        const char* name;
        uint64_t runSeconds;
        uint64_t floor;
        Schedule schedule;
        // The line the read stops with ("" when it reads to the end), the
        // bytes it read and the time it stopped after.
        const char* line;
        uint64_t bytes;
        int64_t stoppedAfterMs;
        // A core only passed on: the short stall and window.
        bool forwardOnly = false;
    };
    Schedule stream = every(0, 50, 150000, 65536);
    stream.closes = true;
    Schedule shortStream = every(0, 50, 20000, 65536);
    shortStream.closes = true;
    const Case cases[] = {
        {"a byte every 50 s, below the floor in the first minute", 0, 1 << 20, every(50000, 50000, 1 << 30, 1),
         "Core input slower than 1048576 bytes a second for a minute, reading stopped after 1 bytes", 1, 60000},
        {"the same trickle without a floor: the run's deadline", 600, 0, every(55000, 55000, 1 << 30, 1),
         "Core input took longer than 600 seconds, reading stopped after 10 bytes", 10, 600000},
        // A disk under pressure: 0.9 MiB a second.
        {"0.9 MiB a second, below the floor", 300, 1 << 20, every(0, 50, 120000, 47186),
         "Core input slower than 1048576 bytes a second for a minute, reading stopped after ", 0, 60000},
        {"a minute of silence", 600, 1 << 20, every(0, 1, 0, 65536),
         "No core input for 60 seconds, reading stopped after 65536 bytes", 65536, 60000},
        {"fast for a minute, then a trickle", 0, 1 << 20,
         joined(every(0, 50, 59950, 65536), every(70000, 50000, 1 << 30, 1)),
         "Core input slower than 1048576 bytes a second for a minute, reading stopped after 78643202 bytes", 78643202,
         120000},
        {"a stream at the floor's pace past the run's deadline", 10, 1 << 20, every(0, 50, 20000, 65536),
         "Core input took longer than 10 seconds, reading stopped after ", 0, 10000},
        {"a stream above the floor to its end", 600, 1 << 20, stream, "", 3001ull * 65536, 150000},
        // Passed on only: a byte every 4 s never stalls, the first window of
        // a few seconds ends it.
        {"passed on: a byte every 4 s", 30, 1 << 20, every(0, 4000, 1 << 30, 1),
         "Core input slower than 1048576 bytes a second for 5 seconds, reading stopped after 2 bytes", 2, 5000, true},
        {"passed on: fast, then nothing", 30, 1 << 20, every(0, 10, 3000, 65536),
         "No core input for 5 seconds, reading stopped after 19726336 bytes", 19726336, 8000, true},
        {"passed on: a stream at 64 MiB a second past the bound", 30, 1 << 20, every(0, 1, 60000, 65536),
         "Core input took longer than 30 seconds, reading stopped after ", 0, 30000, true},
        {"passed on: a fast core to its end", 30, 1 << 20, shortStream, "", 401ull * 65536, 20000, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string logs = scratch_.makeDirectory(std::string("logs-") + std::to_string(&test - cases), 0700);
        dumpproc_openLog(logs.c_str());
        int ends[2];
        ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
        util::FileDescriptor reader(ends[0]);
        ScriptedClock clock(util::FileDescriptor(ends[1]), test.schedule);
        dumpproc_setRunClockForTest(&clock);
        dumpproc_startRunDeadline(test.runSeconds);
        const int64_t start = clock.nowMs();
        CoreInput input(reader.get(), test.floor, test.forwardOnly ? FORWARD_STALL_MS : CORE_STALL_MS,
                        test.forwardOnly ? FORWARD_RATE_WINDOW_MS : CORE_RATE_WINDOW_MS);
        std::vector<unsigned char> buffer(1 << 20);
        uint64_t read = 0;
        for (ssize_t got; (got = input.read(buffer.data(), buffer.size())) > 0;) read += static_cast<uint64_t>(got);
        const std::string log = testsupport::readFile(logs + "/vemordumpproc.log");
        EXPECT_EQ(std::string(test.line).empty(), !input.stopped());
        // The line the run's summary gives as the reason.
        EXPECT_EQ(0u, input.stopLine().find(test.line)) << input.stopLine();
        if (test.bytes != 0) {
            EXPECT_EQ(test.bytes, read);
        }
        EXPECT_EQ(test.stoppedAfterMs, clock.nowMs() - start);
        if (input.stopped()) {
            EXPECT_NE(std::string::npos, log.find(test.line)) << log;
            // One line: never the stall's beside another deadline's.
            EXPECT_EQ(std::string::npos, log.find("reading stopped", log.find("reading stopped") + 1)) << log;
            // The writer is let go: the descriptor reads /dev/null now.
            EXPECT_EQ(0, ::read(reader.get(), buffer.data(), 1));
        }
        dumpproc_closeLog();
        dumpproc_setRunClockForTest(nullptr);
    }
}

}  // namespace

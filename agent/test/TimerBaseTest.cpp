// The support-alert timer thread: how stop ends it (shutdown once, no extra
// run), and that a failing task is logged and runs again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "SupportAlertTestSupport.h"
#include "agent/supportalert/TimerBase.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"

namespace {

using agent::supportalert::TimerBase;

// Shared by the timer's constructor and the test that switches the flag on; the started and
// stopped lines appear only while it is set.
constexpr const char* TIMER_FLAG = "debugTimerBaseTest";

// Counts what the timer thread calls and runs a body given by the test. The body receives the
// timer itself, so it can read the counters or poll for the stop request.
class CountingTimer : public TimerBase {
public:
    CountingTimer(agent::Agent& agent, std::int64_t intervalMicros, std::function<void(CountingTimer&)> body)
        : TimerBase(agent, agent.getPool(), TIMER_FLAG, nullptr, intervalMicros, "CountingTimer"),
          body_(std::move(body)) {}
    // The thread calls the overrides below and uses body_, so it has to end here, before the
    // members and the derived part of the object are destroyed.
    ~CountingTimer() override { stop(); }

    // Atomic because the timer thread writes these while the test thread reads them.
    std::atomic<int> tasks{0};
    std::atomic<int> shutdowns{0};
    std::atomic<bool> inTask{false};
    bool stopSeen() const { return isStopRequested(); }

protected:
    void task() override {
        // Counted before the body runs, so a body sees 1 during its first run.
        ++tasks;
        inTask = true;
        body_(*this);
        inTask = false;
    }
    void shutdown() override { ++shutdowns; }

private:
    std::function<void(CountingTimer&)> body_;
};

class TimerBaseTest : public ::testing::Test {
protected:
    TimerBaseTest() : storage_("kestrova-timer") {
        util::AgentLog* log = agent_.getLog();
        static_cast<void>(log->initFile(storage_.at("agent.log"), 1 << 20, false));
        log->setFileLevel(util::Log::LOG_FINEST);
        log->setConsoleLevel(util::Log::LOG_NONE);
        log->flushBuffered();
    }
    std::string logText() { return testsupport::readFile(agent_.getLog()->getCurrentFilePath()); }
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t found = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
        return found;
    }

    // Declared before agent_ and therefore destroyed after it: the agent that logs into this
    // directory is gone before the directory object is.
    testsupport::ScratchDirectory storage_;
    agenttest::RecordingAgent agent_;
};

TEST_F(TimerBaseTest, stopWhileWaitingOrMidTaskRunsShutdownOnceAndNoFurtherTask) {
    agent_.getFlagRegistry().getBoolFlag(TIMER_FLAG, false)->exchange(true);
    {
        // The interval is one hour in microseconds, so no task comes due during the test and
        // stop() has to interrupt the wait.
        CountingTimer idle(agent_, 3600000000LL, [](CountingTimer&) {});
        idle.stop();  // never started: only the request
        EXPECT_EQ(0, idle.shutdowns.load());
        // The request left by the earlier stop() must not end this new run early.
        idle.start();
        idle.start();  // no second thread
        idle.stop();
        EXPECT_EQ(0, idle.tasks.load());
        EXPECT_EQ(1, idle.shutdowns.load());
        idle.start();  // a fresh thread after a stop
        idle.stop();
        EXPECT_EQ(2, idle.shutdowns.load());
    }
    {
        // The task waits for the stop request: stop lands mid-task.
        CountingTimer busy(agent_, 1000, [](CountingTimer& self) {
            while (!self.stopSeen()) std::this_thread::yield();
        });
        busy.start();
        // Without this wait, stop() could arrive before the first run, and the mid-task case would
        // not be exercised.
        ASSERT_TRUE(supportalerttest::waitUntil([&] { return busy.inTask.load(); }));
        // The body spins until it sees the request, so stop() has to raise it before waiting for
        // the thread; the other order would hang.
        busy.stop();
        EXPECT_EQ(1, busy.tasks.load());
        EXPECT_EQ(1, busy.shutdowns.load());
    }
    const std::string log = logText();
    // Two runs of idle and one of busy. The repeated start() adds no line.
    EXPECT_EQ(3u, count(log, ": started")) << log;
    EXPECT_EQ(3u, count(log, ": stopped")) << log;
    EXPECT_NE(std::string::npos, log.find("CountingTimer ")) << log;
}

TEST_F(TimerBaseTest, aThrowingTaskIsLoggedWithTheNameAndRunsAgainWithoutDebugLines) {
    // Run 1 throws a std::exception, run 2 an int that only a catch-all can take, and reaching run
    // 3 proves that the thread survived both.
    CountingTimer failing(agent_, 1000, [](CountingTimer& self) {
        if (self.tasks.load() == 1) throw std::runtime_error("boom");
        if (self.tasks.load() == 2) throw 42;
    });
    failing.start();
    ASSERT_TRUE(supportalerttest::waitUntil([&] { return failing.tasks.load() >= 3; }));
    failing.stop();
    EXPECT_EQ(1, failing.shutdowns.load());
    const std::string log = logText();
    EXPECT_EQ(1u, count(log, "Exception in baseTask CountingTimer thread: boom")) << log;
    EXPECT_EQ(1u, count(log, "Unexpected exception in baseTask CountingTimer thread")) << log;
    // The flag is left off here, so failures are logged without it while the started line is not.
    EXPECT_EQ(0u, count(log, ": started")) << log;
}

}  // namespace

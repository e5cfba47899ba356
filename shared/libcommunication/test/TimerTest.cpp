#include "util/timer/Timer.h"

#include <apr_general.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "CommunicationTestSupport.h"
#include "StandInHost.h"
#include "ThreadNames.h"
#include "agent/StandardTimerFactory.h"
#include "testsupport/Eventually.h"
#include "util/Condition.h"
#include "util/MonotonicClockProvider.h"
#include "util/NotImplementedException.h"
#include "util/OsApi.h"
#include "util/TimeProvider.h"
#include "util/consumption/Handler.h"

namespace {

using communicationtest::StandInAgent;
using util::timer::ALIGNED;
using util::timer::RELATIVE;
using util::timer::Timer;

// Microseconds that start at a chosen value and run with the steady clock:
// the timer's passes land on known clock values while its waits stay real.
class FakeClock : public util::IClockProvider {
public:
    explicit FakeClock(int64_t startMicros) : start_(startMicros), origin_(std::chrono::steady_clock::now()) {}
    int64_t getTimeMicros() override {
        return start_ + offset_.load() +
               std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_)
                   .count();
    }
    // Moves the clock forward at once, as after a suspended process.
    void jump(int64_t micros) { offset_ += micros; }
    int64_t getTimeMillis() override { return getTimeMicros() / 1000; }
    int64_t getTimeMillis(int64_t localMillis) override { return localMillis; }
    bool hasClusterTime() override { return true; }

private:
    int64_t start_;
    std::atomic<int64_t> offset_{0};
    std::chrono::steady_clock::time_point origin_;
};

// Virtual time for a timer: its clock moves only while the timer waits, by the
// time it waits, for a budget of waits; after that the timer's thread blocks
// until it is stopped. Passes land on exact clock values however busy the
// machine is.
class VirtualTime : public util::IClockProvider {
public:
    VirtualTime(int64_t startMicros, int waits) : now_(startMicros), waitsLeft_(waits) {}
    int64_t getTimeMicros() override { return now_.load(); }
    int64_t getTimeMillis() override { return now_.load() / 1000; }
    int64_t getTimeMillis(int64_t localMillis) override { return localMillis; }
    bool hasClusterTime() override { return true; }
    // Takes one wait from the budget and moves the clock by it; false once the budget is spent.
    bool pass(int64_t micros) {
        if (waitsLeft_.fetch_sub(1) <= 0) return false;
        now_ += micros;
        return true;
    }

private:
    std::atomic<int64_t> now_;
    std::atomic<int> waitsLeft_;
};

// The timer's wake-up condition on virtual time (the timer makes its own, so
// the time it runs on is set beforehand): a wait passes at once on the clock
// while the budget lasts, then only a signal (the stop) ends it.
class VirtualWait {
public:
    static VirtualTime* time;
    VirtualWait(apr_pool_t* pool, bool capped) : signals_(pool, capped) {}
    void signal() { signals_.signal(); }
    bool waitFor(int64_t micros) {
        if (time->pass(micros)) return false;
        while (!signals_.waitFor(1000000)) {
        }
        return true;
    }

private:
    util::Condition signals_;
};
VirtualTime* VirtualWait::time = nullptr;

// Clock values at which a task ran, in pass numbers of the period.
class Runs {
public:
    void add(int64_t at) {
        std::lock_guard<std::mutex> guard(mutex_);
        runs_.push_back(at);
    }
    std::vector<int64_t> get() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return runs_;
    }
    bool waitFor(std::size_t count) const {
        return testsupport::eventually([&] { return get().size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<int64_t> runs_;
};

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        apr_initialize();
        provider_.reset(new util::TimeProvider(nullptr, nullptr));
        // Without a fine POSIX clock the standard timer serves the tests as well.
        static_cast<void>(provider_->initialize(util::TimeProvider::TIMER_POSIX, -1, 0));
        handler_ =
            boost::make_shared<util::consumption::Handler>(provider_.get(), &agent_.flags, util::OsApi::create());
    }
    void TearDown() override {
        handler_.reset();
        apr_terminate();
    }

    static constexpr int64_t PERIOD = 40000;  // 40 ms
    StandInAgent agent_;
    util::AprPool pool_;
    std::unique_ptr<util::TimeProvider> provider_;
    boost::shared_ptr<util::consumption::Handler> handler_;
};

TEST_F(TimerTest, relativeTasksRunInTheirPassThenEveryPeriods) {
    const int64_t start = 1000000;
    VirtualTime time(start, 6);  // passes 1 to 7
    VirtualWait::time = &time;
    Timer<RELATIVE, VirtualWait> timer(&agent_, &time, handler_, PERIOD, true, "relative", pool_.get());
    Runs everyPass, third, immediate;
    std::vector<std::string> order;
    std::mutex orderMutex;
    const auto note = [&](const char* name) {
        std::lock_guard<std::mutex> guard(orderMutex);
        order.push_back(name);
    };
    timer.schedule(
        [&] {
            note("every");
            everyPass.add(time.getTimeMicros() - start);
        },
        "every", 1, false, false);
    timer.schedule([&] { third.add(time.getTimeMicros() - start); }, "third", 3, false, false);
    timer.schedule([&] { immediate.add(time.getTimeMicros() - start); }, "immediate", 3, false, true);
    timer.schedule(boost::function<void()>(), "empty", 1, false, false);
    timer.schedule([&] { note("first"); }, "first", 1, true, false);
    timer.start();
    ASSERT_TRUE(everyPass.waitFor(7));
    timer.stop();

    const int64_t P = PERIOD;
    EXPECT_EQ((std::vector<int64_t>{0, P, 2 * P, 3 * P, 4 * P, 5 * P, 6 * P}), everyPass.get());
    // The periods-3 task first runs in pass 3, then every third pass; runImmediately runs in pass 1.
    EXPECT_EQ((std::vector<int64_t>{2 * P, 5 * P}), third.get());
    EXPECT_EQ((std::vector<int64_t>{0, 3 * P, 6 * P}), immediate.get());
    // A task scheduled first runs before those scheduled earlier.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{"first", "every"}), std::vector<std::string>(order.begin(), order.begin() + 2));
    // The empty task is a caught exception; the others went on running.
    EXPECT_TRUE(
        agent_.log.contains("Exception occurred while executing timer task 'empty': call to empty boost::function"));
}

// Notes the clock at its first pass.
class FirstPassTimer : public Timer<ALIGNED, VirtualWait> {
public:
    using Timer<ALIGNED, VirtualWait>::Timer;
    std::atomic<int64_t> firstPass{0};
    util::IClockProvider* clock = nullptr;

protected:
    void onThreadStart() override { firstPass = clock->getTimeMicros(); }
};

TEST_F(TimerTest, anAlignedTimerPassesOnMultiplesOfItsPeriod) {
    // Started at 37 (units of a tenth of this timer's period): the first pass
    // at 40, then 50 and 60.
    const int64_t unit = PERIOD;
    VirtualTime time(37 * unit, 3);
    VirtualWait::time = &time;
    FirstPassTimer timer(&agent_, &time, handler_, 10 * unit, false, "aligned", pool_.get());
    timer.clock = &time;
    Runs sixth;
    timer.schedule([&] { sixth.add(time.getTimeMicros()); }, "sixth", 6, false, false);
    timer.start();
    ASSERT_TRUE(sixth.waitFor(1));
    timer.stop();
    EXPECT_EQ(timer.firstPass.load(), 40 * unit);
    // A periods-6 task: the first multiple of its interval after the start.
    EXPECT_EQ(sixth.get(), std::vector<int64_t>{60 * unit});
}

TEST_F(TimerTest, aSlowTaskWarnsOnlyOnANonQuietTimer) {
    FakeClock clock(1000000);
    for (const bool quiet : {false, true}) {
        agent_.log.clear();
        Timer<RELATIVE> timer(&agent_, &clock, handler_, PERIOD, quiet, quiet ? "requests" : "events", pool_.get());
        Runs runs;
        timer.schedule(
            [&] {
                std::this_thread::sleep_for(std::chrono::microseconds(PERIOD * 3 / 4));
                runs.add(0);
            },
            "slow", 1, false, false);
        timer.start();
        ASSERT_TRUE(runs.waitFor(1));
        timer.stop();
        EXPECT_EQ(agent_.log.contains("Timer task 'slow' took"), !quiet) << quiet;
        if (!quiet) {
            EXPECT_TRUE(agent_.log.contains("(which is more than half of the timer's period)"));
        }
    }
}

TEST_F(TimerTest, shutdownTasksRunOnlyAfterAPass) {
    FakeClock clock(1000000);
    Runs shutdowns;
    {
        // Canceled before any pass: the shutdown task never runs.
        Timer<ALIGNED> timer(&agent_, &clock, handler_, 60 * 1000000LL, false, "idle", pool_.get());
        timer.addShutdownTask([&] { shutdowns.add(1); }, "never");
        timer.start();
        timer.cancel();
        timer.stop();
    }
    EXPECT_TRUE(shutdowns.get().empty());
    {
        Timer<RELATIVE> timer(&agent_, &clock, handler_, PERIOD, false, "busy", pool_.get());
        Runs runs;
        timer.schedule([&] { runs.add(0); }, "task", 1, false, false);
        timer.addShutdownTask([&] { shutdowns.add(2); }, "once");
        timer.addShutdownTask([] { throw std::runtime_error("boom"); }, "failing");
        timer.start();
        ASSERT_TRUE(runs.waitFor(1));
    }  // the destructor stops the thread before the lists go
    EXPECT_EQ(shutdowns.get(), std::vector<int64_t>{2});
    EXPECT_TRUE(agent_.log.contains("Exception occurred while executing shutdown task 'failing': boom"));
}

TEST_F(TimerTest, destroyingAStoppedOrRunningTimerLogsItsStopWithTheDebugFlag) {
    FakeClock clock(1000000);
    ASSERT_TRUE(agent_.flags.setBoolFlag("debugTimerNative", true, false, 100));
    { Timer<RELATIVE> never(&agent_, &clock, handler_, PERIOD, false, "never", pool_.get()); }
    EXPECT_FALSE(agent_.log.contains("Timer never: stopped"));
    {
        Timer<RELATIVE> running(&agent_, &clock, handler_, PERIOD, false, "running", pool_.get());
        running.start();
    }
    EXPECT_EQ(agent_.log.count("Timer running: stopped"), 1u);
    EXPECT_THROW(Timer<RELATIVE>(&agent_, &clock, boost::shared_ptr<util::consumption::Handler>(), PERIOD, false,
                                 "none", pool_.get()),
                 std::runtime_error);
    EXPECT_TRUE(agent_.log.contains("util::Timer::Timer(): consumptionHandler must not be NULL"));
}

TEST_F(TimerTest, aLatePassRunsAMissedTaskOnceNotOncePerMissedPass) {
    // Period 10 units, the pass after the second run delayed by 25 units.
    const int64_t unit = PERIOD / 10;
    FakeClock clock(1000000);
    Timer<RELATIVE> timer(&agent_, &clock, handler_, 10 * unit, false, "delayed", pool_.get());
    Runs runs;
    timer.schedule(
        [&] {
            runs.add(clock.getTimeMicros());
            if (runs.get().size() == 2) clock.jump(25 * unit);
        },
        "every", 1, false, false);
    timer.start();
    ASSERT_TRUE(runs.waitFor(5));
    timer.stop();
    const std::vector<int64_t> at = runs.get();
    // The late pass comes after the delay (30 units after the second run on an
    // idle machine) and runs the task once: the two missed runs are not made
    // up, so no two runs come closer than half a period (a slow machine only
    // widens the gaps).
    EXPECT_GE(at[2] - at[1], 25 * unit);
    for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GT(at[i] - at[i - 1], 5 * unit) << i;
}

// A timer whose thread body fails at its end.
class FailingStopTimer : public Timer<RELATIVE> {
public:
    using Timer<RELATIVE>::Timer;

protected:
    void onThreadStop() override { throw std::runtime_error("stop failed"); }
};

TEST_F(TimerTest, aTimerWhoseThreadFailedIsDestroyedQuietly) {
    FakeClock clock(1000000);
    ASSERT_TRUE(agent_.flags.setBoolFlag("debugTimerNative", true, false, 100));
    {
        FailingStopTimer timer(&agent_, &clock, handler_, PERIOD, false, "failing", pool_.get());
        Runs runs;
        timer.schedule([&] { runs.add(0); }, "task", 1, false, false);
        timer.addShutdownTask([&] { agent_.log.log(util::Log::LOG_INFO, "shutdown task ran"); }, "last");
        timer.start();
        ASSERT_TRUE(runs.waitFor(1));
        // The thread ends (by the exception) before the destructor joins it;
        // a subclass's hooks are gone once its own destructor has run.
        timer.cancel();
        EXPECT_TRUE(testsupport::eventually([&] { return agent_.log.contains("stop failed"); }));
    }
    EXPECT_TRUE(agent_.log.contains("Unexpected exception in timer thread: stop failed"));
    // "stopped" comes after everything the thread did.
    const std::vector<std::string> lines = agent_.log.lines();
    const auto stopped = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Timer failing: stopped") != std::string::npos;
    });
    const auto lastTask = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("shutdown task ran") != std::string::npos;
    });
    ASSERT_NE(stopped, lines.end());
    ASSERT_NE(lastTask, lines.end());
    EXPECT_LT(lastTask - lines.begin(), stopped - lines.begin());
}

TEST_F(TimerTest, theStandardFactoryMakesNamedTimersOfEachKind) {
    communicationtest::StandInHost host;
    host.consumptionHandler = handler_;
    agent::StandardTimerFactory factory(&host);
    EXPECT_FALSE(factory.managedThreadsAvailable());
    util::MonotonicClockProvider clock;
    EXPECT_EQ(factory.createManagedTimer(&clock, PERIOD, "kestrovaperiodiceventsmanaged", pool_.get()), nullptr);
    std::unique_ptr<agent::TimerFactory::RequestTimer> requests(
        factory.createRequestTimer(&clock, PERIOD, "kestrovaperiodicrequests", pool_.get()));
    std::unique_ptr<agent::TimerFactory::RequestTimer> events(
        factory.createEventTimer(&clock, PERIOD, "kestrovaperiodicevents", pool_.get()));
    FakeClock unused(0);  // the sync timer ignores the clock it is given
    std::unique_ptr<agent::TimerFactory::SyncTimer> sync(
        factory.createSyncTimer(&unused, PERIOD, "kestrovaperiodiceventssync", pool_.get()));

    // Only the event timers warn about a slow task; the sync timer runs on cluster time.
    Runs runs, syncRuns;
    const auto slow = [&] {
        std::this_thread::sleep_for(std::chrono::microseconds(PERIOD * 3 / 4));
        runs.add(0);
    };
    requests->schedule(slow, "slowRequest", 1, false, false);
    events->schedule(slow, "slowEvent", 1, false, false);
    // The stand-in cluster clock stands still at a multiple of the period: one run at its first pass.
    sync->schedule([&] { syncRuns.add(0); }, "syncEvent", 1, false, false);
    requests->start();
    events->start();
    sync->start();
    ASSERT_TRUE(syncRuns.waitFor(1));
    ASSERT_TRUE(runs.waitFor(4));
    EXPECT_EQ(syncRuns.get().size(), 1u);
    // Each timer thread carries its name for the kernel (the end of it: 15 bytes).
    for (const char* name : {"eriodicrequests", "aperiodicevents", "iodiceventssync"}) {
        EXPECT_TRUE(communicationtest::waitForThread(name, true)) << name;
    }
    requests->stop();
    events->stop();
    sync.reset();
    for (const char* name : {"eriodicrequests", "aperiodicevents", "iodiceventssync"}) {
        EXPECT_TRUE(communicationtest::waitForThread(name, false)) << name;
    }
    EXPECT_TRUE(host.agent.log.contains("Timer task 'slowEvent' took"));
    EXPECT_FALSE(host.agent.log.contains("Timer task 'slowRequest' took"));
}

TEST(MonotonicClockProviderTest, followsTheWallClockWithoutItsJumps) {
    util::MonotonicClockProvider clock;
    const int64_t wall =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_NEAR(clock.getTimeMicros(), wall, 1000000);
    const int64_t first = clock.getTimeMicros();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(clock.getTimeMicros() - first, 20000);
    EXPECT_EQ(clock.getTimeMillis() / 1000, clock.getTimeMicros() / 1000000);
    EXPECT_FALSE(clock.hasClusterTime());
    EXPECT_THROW(clock.getTimeMillis(0), util::NotImplementedException);
}

}  // namespace

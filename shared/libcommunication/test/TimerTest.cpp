#include "util/timer/Timer.h"

#include <apr_general.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "CommunicationTestSupport.h"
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
        return start_ +
               std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_)
                   .count();
    }
    int64_t getTimeMillis() override { return getTimeMicros() / 1000; }
    int64_t getTimeMillis(int64_t localMillis) override { return localMillis; }
    bool hasClusterTime() override { return true; }

private:
    int64_t start_;
    std::chrono::steady_clock::time_point origin_;
};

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
        for (int i = 0; i < 400 && get().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return get().size() >= count;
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
        provider_->initialize(util::TimeProvider::TIMER_POSIX, -1, 0);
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
    FakeClock clock(1000000);
    Timer<RELATIVE> timer(&agent_, &clock, handler_, PERIOD, true, "relative", pool_.get());
    Runs everyPass, third, immediate, front;
    std::vector<std::string> order;
    std::mutex orderMutex;
    timer.schedule([&] { everyPass.add(clock.getTimeMicros()); }, "every", 1, false, false);
    timer.schedule([&] { third.add(clock.getTimeMicros()); }, "third", 3, false, false);
    timer.schedule([&] { immediate.add(clock.getTimeMicros()); }, "immediate", 3, false, true);
    timer.schedule(boost::function<void()>(), "empty", 1, false, false);
    timer.schedule(
        [&] {
            std::lock_guard<std::mutex> guard(orderMutex);
            order.push_back("first");
        },
        "first", 1, true, false);
    timer.start();
    ASSERT_TRUE(third.waitFor(2));
    timer.stop();

    const std::vector<int64_t> passes = everyPass.get();
    ASSERT_GE(passes.size(), 5u);
    const int64_t start = passes[0];
    // The periods-3 task first runs in pass 3, then every third pass; runImmediately runs in pass 1.
    EXPECT_NEAR(third.get()[0] - start, 2 * PERIOD, PERIOD / 2);
    EXPECT_NEAR(third.get()[1] - third.get()[0], 3 * PERIOD, PERIOD / 2);
    EXPECT_NEAR(immediate.get()[0] - start, 0, PERIOD / 2);
    EXPECT_FALSE(order.empty());
    // The empty task is a caught exception; the others went on running.
    EXPECT_TRUE(
        agent_.log.contains("Exception occurred while executing timer task 'empty': call to empty boost::function"));
}

// Notes the clock at its first pass.
class FirstPassTimer : public Timer<ALIGNED> {
public:
    using Timer<ALIGNED>::Timer;
    std::atomic<int64_t> firstPass{0};
    util::IClockProvider* clock = nullptr;

protected:
    void onThreadStart() override { firstPass = clock->getTimeMicros(); }
};

TEST_F(TimerTest, anAlignedTimerPassesOnMultiplesOfItsPeriod) {
    // Started at 37 (units of a tenth of the period): the first pass at 40.
    const int64_t unit = PERIOD / 10;
    FakeClock clock(37 * unit);
    FirstPassTimer timer(&agent_, &clock, handler_, 10 * unit, false, "aligned", pool_.get());
    timer.clock = &clock;
    Runs sixth;
    timer.schedule([&] { sixth.add(clock.getTimeMicros()); }, "sixth", 6, false, false);
    timer.start();
    ASSERT_TRUE(sixth.waitFor(1));
    timer.stop();
    EXPECT_NEAR(timer.firstPass.load(), 40 * unit, 5 * unit);
    // A periods-6 task: the first multiple of its interval after the start.
    EXPECT_NEAR(sixth.get()[0], 60 * unit, 5 * unit);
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

}  // namespace

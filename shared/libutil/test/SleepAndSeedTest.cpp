/*
 * The sleep tests send SIGUSR2 to the sleeping test thread from a helper thread and compare the
 * result with the monotonic clock. One sleep must run its full length despite the signals, while
 * the other stops early and reports the microseconds left. The seed test checks that each thread's
 * generator takes the next value of one sequence shared by the process, so it depends on nothing
 * else drawing seeds meanwhile.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "util/MonotonicClock.h"
#include "util/RandomSeed.h"
#include "util/Sleep.h"

namespace {

// An empty handler is needed because an ignored signal would not interrupt a sleep, and the
// default action of SIGUSR2 ends the process.
void ignoreSignal(int) {}

// Installs a handler without SA_RESTART so that signals really interrupt sleeps.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction action = {};
        action.sa_handler = ignoreSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR2, &action, &previous_);
    }
    // Senders must be joined before this runs, or a late signal could meet the restored default
    // action.
    ~InterruptingSignal() { sigaction(SIGUSR2, &previous_, nullptr); }

private:
    struct sigaction previous_;
};

double secondsSince(int64_t startNanos) { return (util::getMonotonicTimeNanos() - startNanos) / 1e9; }

}  // namespace

TEST(SleepTest, fullSleepResumesAfterSignals) {
    InterruptingSignal handler;
    const pthread_t sleeper = pthread_self();
    std::atomic<bool> stop(false);
    std::thread sender([&] {
        // Ten signals 100 ms apart end after about 1 s, well inside the 1.5 s sleep.
        for (int i = 0; i < 10 && !stop; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            pthread_kill(sleeper, SIGUSR2);
        }
    });
    const int64_t start = util::getMonotonicTimeNanos();
    util::sleepMicroseconds(1500000);
    const double elapsed = secondsSince(start);
    stop = true;
    sender.join();
    EXPECT_GE(elapsed, 1.5);

    const int64_t again = util::getMonotonicTimeNanos();
    // Zero and negative durations must return at once.
    util::sleepMicroseconds(0);
    util::sleepMicroseconds(-5);
    EXPECT_LT(secondsSince(again), 0.5);
}

TEST(SleepTest, interruptibleSleepReportsTheTimeLeft) {
    InterruptingSignal handler;
    const pthread_t sleeper = pthread_self();
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pthread_kill(sleeper, SIGUSR2);
    });
    // The -1 makes the lower bound below fail if the call never writes the time left.
    int64_t remaining = -1;
    const bool full = util::sleepMicrosecondsInterruptible(2000000, &remaining);
    sender.join();
    EXPECT_FALSE(full);
    // about 1.5 s are left; the margin allows for a loaded machine
    EXPECT_GT(remaining, 200000);
    EXPECT_LT(remaining, 1600000);

    EXPECT_TRUE(util::sleepMicrosecondsInterruptible(1000, &remaining));
    EXPECT_EQ(0, remaining);
    EXPECT_TRUE(util::sleepMicrosecondsInterruptible(0, &remaining));
    EXPECT_EQ(0, remaining);
}

TEST(RandomSeedTest, threadsGetGeneratorsSeededFromTheSequence) {
    const uint32_t step = 16777619u;
    const uint32_t first = util::nextRandomSeed();
    // Unsigned addition wraps, so the check also holds when the seed passes 2^32.
    EXPECT_EQ(first + step, util::nextRandomSeed());

    boost::random::mt19937 one, two;
    boost::random::mt19937* oneAddress = nullptr;
    boost::random::mt19937* twoAddress = nullptr;
    // Joining each thread before starting the next fixes the order in which they draw seeds. The
    // generator is copied inside the thread because a thread-local object is gone once its thread
    // ends.
    std::thread([&] {
        oneAddress = &util::getMersenneTwister();
        EXPECT_EQ(oneAddress, &util::getMersenneTwister());
        one = *oneAddress;
    }).join();
    std::thread([&] {
        twoAddress = &util::getMersenneTwister();
        two = *twoAddress;
    }).join();
    // The two direct calls took first and first + step, so the threads receive the next two
    // values.
    EXPECT_TRUE(one == boost::random::mt19937(first + 2 * step));
    EXPECT_TRUE(two == boost::random::mt19937(first + 3 * step));
    EXPECT_FALSE(one == two);
}

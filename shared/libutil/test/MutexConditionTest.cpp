/*
 * Exercises the condition, mutex, lock and monitor wrappers with real threads. Time-outs are given
 * in microseconds and measured on the monotonic clock. Where a test needs a thread to be blocked,
 * the thread publishes its id first and the main thread waits until it is asleep, so the result
 * does not hang on a guessed delay.
 */
#include <gtest/gtest.h>

#include <apr_errno.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testsupport/BlockedThread.h"
#include "util/AprPool.h"
#include "util/Condition.h"
#include "util/MonotonicClock.h"
#include "util/Mutex.h"
#include "util/NonReentrantAtomicLock.h"
#include "util/NonReentrantMonitor.h"

namespace {

int64_t elapsedMicros(int64_t startNanos) { return (util::getMonotonicTimeNanos() - startNanos) / 1000; }

}  // namespace

TEST(ConditionTest, uncappedConditionKeepsEverySignal) {
    util::AprPool pool;
    util::Condition condition(pool.get(), false);
    for (int i = 0; i < 3; ++i) condition.signal();
    for (int i = 0; i < 3; ++i) condition.wait();
    // Three signals paid for three waits, so a fourth wait must run into its 20 ms time-out.
    EXPECT_FALSE(condition.waitFor(20000));
}

TEST(ConditionTest, cappedConditionKeepsOneSignal) {
    util::AprPool pool;
    util::Condition condition(pool.get(), true);
    for (int i = 0; i < 3; ++i) condition.signal();
    condition.wait();
    // The three signals collapsed into one, which the wait above used up.
    EXPECT_FALSE(condition.waitFor(20000));
}

TEST(ConditionTest, waitForReturnsAtOnceWithAPendingSignalElseAfterTheTimeOut) {
    util::AprPool pool;
    util::Condition condition(pool.get(), false);
    condition.signal();
    int64_t start = util::getMonotonicTimeNanos();
    EXPECT_TRUE(condition.waitFor(5000000));
    // The limit only has to lie clearly below the 5 s time-out to show that the pending signal
    // ended the wait.
    EXPECT_LT(elapsedMicros(start), 4000000);

    start = util::getMonotonicTimeNanos();
    EXPECT_FALSE(condition.waitFor(100000));
    // Allows 10 ms less than the requested 100 ms for timer inaccuracy.
    EXPECT_GE(elapsedMicros(start), 90000);
}

TEST(ConditionTest, signalWakesAWaitingThread) {
    util::AprPool pool;
    util::Condition condition(pool.get(), false);
    std::atomic<int> woken(0);
    std::atomic<pid_t> waiterIds[2] = {{0}, {0}};
    std::thread waiters[2];
    for (int i = 0; i < 2; ++i) {
        waiters[i] = std::thread([&, i] {
            waiterIds[i] = testsupport::currentThreadId();
            condition.wait();
            ++woken;
        });
    }
    // Both wait in the condition before it is signalled.
    ASSERT_TRUE(testsupport::awaitAsleep(waiterIds[0]));
    ASSERT_TRUE(testsupport::awaitAsleep(waiterIds[1]));
    EXPECT_EQ(0, woken);
    // Two signals are needed, as each one releases a single waiter; with one, a join below would
    // hang.
    condition.signal();
    condition.signal();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(2, woken);
}

TEST(MutexTest, tryLockWaitsUpToTheTimeOut) {
    util::AprPool pool;
    util::Mutex mutex(pool.get(), APR_THREAD_MUTEX_NESTED);
    EXPECT_EQ(APR_SUCCESS, mutex.tryLock(0));
    EXPECT_EQ(APR_SUCCESS, mutex.tryLock(0));  // nested: the owner may lock again
    mutex.unlock();
    // This thread still holds the mutex once and could nest again, so APR_EBUSY shows that no
    // attempt was made.
    EXPECT_EQ(APR_EBUSY, mutex.tryLock(-1));  // a negative time-out makes no attempt
    // Gives up the last hold. Otherwise the holder thread could never lock and the loop waiting
    // for held would not end.
    mutex.unlock();

    std::atomic<bool> held(false);
    std::atomic<bool> release(false);
    std::thread holder([&] {
        mutex.lock();
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mutex.unlock();
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(APR_EBUSY, mutex.tryLock(0));
    const int64_t start = util::getMonotonicTimeNanos();
    EXPECT_EQ(APR_EBUSY, mutex.tryLock(2500));
    EXPECT_GE(elapsedMicros(start), 3000);  // attempts at 0, 1 and 2 ms, then a last sleep
    // Must come before the join, because the holder keeps the mutex until it sees this flag.
    release = true;
    holder.join();
    EXPECT_EQ(APR_SUCCESS, mutex.tryLock(0));
    mutex.unlock();
}

TEST(NonReentrantAtomicLockTest, sleeperGetsInAfterUnlock) {
    util::AprPool pool;
    util::NonReentrantAtomicLock lock(pool.get());
    lock.lock();
    std::atomic<bool> entered(false);
    std::atomic<pid_t> sleeperId(0);
    std::thread sleeper([&] {
        // Stored before locking, since the thread cannot report anything once it sleeps in lock().
        sleeperId = testsupport::currentThreadId();
        lock.lock();
        entered = true;
        lock.unlock();
    });
    ASSERT_TRUE(testsupport::awaitAsleep(sleeperId));
    EXPECT_FALSE(entered);
    lock.unlock();
    sleeper.join();
    EXPECT_TRUE(entered);
}

TEST(NonReentrantAtomicLockTest, countsExactlyUnderContention) {
    util::AprPool pool;
    util::NonReentrantAtomicLock lock(pool.get());
    util::NonReentrantMonitor monitor(pool.get());
    // Plain integers on purpose: only the locks protect them, so a failure of mutual exclusion can
    // show up as lost increments. Four threads times 10000 rounds give 40000.
    int64_t lockCounter = 0;
    int64_t monitorCounter = 0;
    std::thread threads[4];
    for (auto& thread : threads) {
        thread = std::thread([&] {
            for (int i = 0; i < 10000; ++i) {
                lock.lock();
                ++lockCounter;
                lock.unlock();
                monitor.lock();
                ++monitorCounter;
                monitor.unlock();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(40000, lockCounter);
    EXPECT_EQ(40000, monitorCounter);
}

/*
 * These tests cover the raw spin word, the lock types built for guards, and the early release of a
 * scoped lock. Blocking is shown by starting a second thread, waiting until the system reports it
 * asleep, and checking that it has not got through before the release. Mutual exclusion is shown
 * by a plain counter that loses increments if two threads ever hold the lock together.
 */
#include <gtest/gtest.h>

#include <apr_errno.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testsupport/BlockedThread.h"
#include "util/AprPool.h"
#include "util/CompactSpinLock.h"
#include "util/LockGuard.h"
#include "util/MonotonicClock.h"
#include "util/ScopedLock.h"
#include "util/SpinLock.h"
#include "util/StdMutex.h"

TEST(SpinLockTest, freeWordIsTakenByOneCompareAndSwap) {
    util::SpinWord word = 0;
    EXPECT_TRUE(util::spinTryAcquire(&word));
    EXPECT_EQ(1, word);
    // A failed try must leave the word at 1, since the holder still owns it.
    EXPECT_FALSE(util::spinTryAcquire(&word));
    util::SpinLock::unlock(&word);
    EXPECT_EQ(0, word);
    util::spinLockAcquire(&word);
    EXPECT_EQ(1, word);
    util::SpinLock::unlock(&word);
}

TEST(SpinLockTest, waiterTakesAWordSoonAfterItsRelease) {
    util::SpinWord word = 0;
    util::spinLockAcquire(&word);
    std::atomic<int64_t> releasedAt(0);
    std::atomic<int64_t> acquiredAt(0);
    std::atomic<pid_t> waiterId(0);
    std::thread waiter([&] {
        waiterId = testsupport::currentThreadId();
        util::spinLockAcquire(&word);
        acquiredAt = util::getMonotonicTimeNanos();
        util::SpinLock::unlock(&word);
    });
    // Past its spins and yields, sleeping between tries.
    ASSERT_TRUE(testsupport::awaitAsleep(waiterId));
    EXPECT_EQ(0, acquiredAt.load());
    // The time is taken before the unlock; taken after it, the waiter could acquire first and the
    // ordering check below would fail.
    releasedAt = util::getMonotonicTimeNanos();
    util::SpinLock::unlock(&word);
    waiter.join();
    // The waiter sleeps 1 ms between tries; the bound leaves room for a loaded machine.
    EXPECT_LT(acquiredAt - releasedAt, 50 * 1000000LL);
    EXPECT_GE(acquiredAt.load(), releasedAt.load());
}

TEST(SpinLockTest, readersOfASpinLockExcludeEachOther) {
    util::SpinLock lock;
    lock.lockRead();
    std::atomic<bool> entered(false);
    std::atomic<pid_t> readerId(0);
    std::thread reader([&] {
        readerId = testsupport::currentThreadId();
        // A read lock is exclusive here, so this second reader blocks until the first one unlocks.
        lock.lockRead();
        entered = true;
        lock.unlockRead();
    });
    ASSERT_TRUE(testsupport::awaitAsleep(readerId));
    EXPECT_FALSE(entered);
    lock.unlockRead();
    reader.join();
    EXPECT_TRUE(entered);
}

// Every lock a field may be guarded by, held through the one guard.
template <class Held>
class LockContentionTest : public ::testing::Test {};
using GuardedLocks = ::testing::Types<util::SpinLock, util::CompactSpinLock, util::StdMutex, util::StdRecursiveMutex>;
TYPED_TEST_SUITE(LockContentionTest, GuardedLocks);

TYPED_TEST(LockContentionTest, counterUnderContentionStaysExact) {
    TypeParam lock;
    int64_t counter = 0;
    std::thread threads[4];
    for (auto& thread : threads) {
        thread = std::thread([&] {
            for (int i = 0; i < 20000; ++i) {
                // The guard's type is deduced from the lock, so the same body serves every type in
                // the list.
                util::LockGuard guard(lock);
                ++counter;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Four threads add 20000 each; the counter is not atomic, so the exact total rests on the lock
    // alone.
    EXPECT_EQ(80000, counter);
}

TEST(ScopedLockTest, earlyReleaseIsNotRepeatedByTheDestructor) {
    util::AprPool pool;
    // The nested kind lets this thread lock again through the guard, giving a hold count of 2.
    util::Mutex mutex(pool.get(), APR_THREAD_MUTEX_NESTED);
    mutex.lock();
    {
        util::ScopedLock guard(mutex);
        EXPECT_TRUE(guard.ownsLock());
        // The count drops to 1 here. A second unlock in the destructor would bring it to 0 and
        // free the mutex too early.
        guard.unlock();
        EXPECT_FALSE(guard.ownsLock());
    }
    // the outer hold must still be in place
    apr_status_t status = APR_SUCCESS;
    // The try must come from another thread, because the owner of a nested mutex would simply
    // succeed.
    std::thread([&] { status = mutex.tryLock(0); }).join();
    EXPECT_EQ(APR_EBUSY, status);
    mutex.unlock();
    std::thread([&] {
        status = mutex.tryLock(0);
        // A mutex must be released by the thread that took it, so the unlock happens inside the
        // lambda.
        if (status == APR_SUCCESS) mutex.unlock();
    }).join();
    EXPECT_EQ(APR_SUCCESS, status);
}

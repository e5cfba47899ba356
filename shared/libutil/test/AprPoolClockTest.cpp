/*
 * Covers the pool owners and the clocks. The pool tests create child pools from several threads at
 * once and follow one raw pool pointer through a chain of moves. The clock tests compare readings
 * taken in sequence, so they need no fixed time.
 */
#include <gtest/gtest.h>

#include <apr_strings.h>

#include <thread>

#include "util/AprPool.h"
#include "util/LocalClockProvider.h"
#include "util/MonotonicClock.h"
#include "util/NotImplementedException.h"

TEST(AprPoolTest, poolWithItsOwnAllocatorServesSeveralThreads) {
    util::AprPool pool = util::AprPool::createThreadSafe(nullptr, 0);
    ASSERT_NE(nullptr, pool.get());
    std::thread threads[3];
    for (auto& thread : threads) {
        thread = std::thread([&pool] {
            for (int i = 0; i < 200; ++i) {
                // Each round creates and destroys a child of the shared parent, so the three
                // threads keep changing the parent's child list concurrently.
                util::AprSubPool child(pool.get());
                EXPECT_STREQ("text", apr_pstrdup(child.get(), "text"));
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

TEST(AprPoolTest, ownersNestAndMove) {
    util::AprPool root;
    util::AprSubPool sub(root.get());
    EXPECT_EQ(root.get(), apr_pool_parent_get(sub.get()));

    // Moving hands the one pool on; the moved-from owner holds nothing.
    apr_pool_t* raw = sub.get();
    // A sub-pool owner can be moved into a plain AprPool, and the raw pointer stays the same
    // throughout.
    util::AprPool moved(std::move(sub));
    EXPECT_EQ(raw, moved.get());
    EXPECT_EQ(nullptr, sub.get());
    util::AprPool assigned;
    assigned = std::move(moved);
    EXPECT_EQ(raw, assigned.get());
    EXPECT_EQ(nullptr, moved.get());
    assigned.reset();
    EXPECT_EQ(nullptr, assigned.get());
}

TEST(ClockTest, localClockMillisAreMicrosDividedByAThousand) {
    util::LocalClockProvider clock;
    const int64_t before = clock.getTimeMicros();
    const int64_t millis = clock.getTimeMillis();
    const int64_t after = clock.getTimeMicros();
    // The two microsecond readings bracket the millisecond one: with 1999 before and 2001 after, 1
    // and 2 are both accepted.
    EXPECT_LE(before / 1000, millis);
    EXPECT_GE(after / 1000, millis);
    EXPECT_FALSE(clock.hasClusterTime());
    EXPECT_THROW(clock.getTimeMillis(5), util::NotImplementedException);
}

TEST(ClockTest, monotonicClockNeverGoesBackwards) {
    int64_t previous = util::getMonotonicTimeNanos();
    EXPECT_GT(previous, 0);
    for (int i = 0; i < 100000; ++i) {
        const int64_t now = util::getMonotonicTimeNanos();
        // ASSERT ends the test at the first backward step instead of reporting up to 100000
        // failures.
        ASSERT_GE(now, previous);
        previous = now;
    }
    EXPECT_EQ((std::pair<int64_t, int64_t>(1, 1)), util::getMonotonicTickRatio());
}

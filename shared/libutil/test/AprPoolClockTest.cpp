#include <gtest/gtest.h>

#include <apr_strings.h>

#include <thread>

#include "util/AprPool.h"
#include "util/NotImplementedException.h"
#include "util/LocalClockProvider.h"
#include "util/MonotonicClock.h"

TEST(AprPoolTest, poolWithItsOwnAllocatorServesSeveralThreads) {
    apr_pool_t* pool = nullptr;
    util::createAprPool(&pool, nullptr, 0);
    ASSERT_NE(nullptr, pool);
    std::thread threads[3];
    for (auto& thread : threads) {
        thread = std::thread([pool] {
            apr_pool_t* child = nullptr;
            for (int i = 0; i < 200; ++i) {
                ASSERT_EQ(APR_SUCCESS, apr_pool_create(&child, pool));
                EXPECT_STREQ("text", apr_pstrdup(child, "text"));
                apr_pool_destroy(child);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    apr_pool_destroy(pool);

    util::AprPool root;
    util::AprSubPool sub(root.get());
    EXPECT_EQ(root.get(), apr_pool_parent_get(sub.get()));
}

TEST(ClockTest, localClockMillisAreMicrosDividedByAThousand) {
    util::LocalClockProvider clock;
    const int64_t before = clock.getTimeMicros();
    const int64_t millis = clock.getTimeMillis();
    const int64_t after = clock.getTimeMicros();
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
        ASSERT_GE(now, previous);
        previous = now;
    }
    EXPECT_EQ((std::pair<int64_t, int64_t>(1, 1)), util::getMonotonicTickRatio());
}

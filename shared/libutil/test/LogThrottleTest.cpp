/*
 * Checks two throttles by passing them explicit times, so that an hour can elapse without waiting.
 * LogThrottle counts in microseconds and OccurrenceThrottle in milliseconds. The live instances at
 * the end of each test use the real clock.
 */
#include <gtest/gtest.h>

#include "util/LogThrottle.h"
#include "util/OccurrenceThrottle.h"

TEST(LogThrottleTest, oncePerInterval) {
    util::LogThrottle throttle(3600);
    const int64_t start = 1700000000000000LL;
    EXPECT_TRUE(throttle.tryAcquireAt(start));
    EXPECT_FALSE(throttle.tryAcquireAt(start + 1));
    // Exactly 3600 s after the last success is still too early; one microsecond more is needed.
    EXPECT_FALSE(throttle.tryAcquireAt(start + 3600000000LL));
    EXPECT_TRUE(throttle.tryAcquireAt(start + 3600000001LL));
    EXPECT_FALSE(throttle.tryAcquireAt(start + 3600000002LL));
    EXPECT_STREQ("(suppressing for the next 3600 s)", throttle.getSuppressionNote());
    // Compares pointers, not text: repeated calls must return the same buffer.
    EXPECT_EQ(throttle.getSuppressionNote(), throttle.getSuppressionNote());
    util::LogThrottle live(21600);
    EXPECT_TRUE(live.tryAcquire());
    EXPECT_FALSE(live.tryAcquire());
}

TEST(LogThrottleTest, occurrencesPerInterval) {
    const int64_t start = 1700000000000LL;
    util::OccurrenceThrottle elapsed(60000, true, start);
    EXPECT_TRUE(elapsed.checkAt(false, start));
    EXPECT_EQ(1u, elapsed.getLastCount());
    EXPECT_EQ("", elapsed.getOccurrenceNote());
    for (int i = 1; i <= 10; ++i) EXPECT_FALSE(elapsed.checkAt(false, start + i * 1000));
    // Here the full interval is enough. The count of 11 is the ten refused calls plus this one.
    EXPECT_TRUE(elapsed.checkAt(false, start + 60000));
    EXPECT_EQ(11u, elapsed.getLastCount());
    EXPECT_EQ("(occurred 11 times in the last 1m 0s)", elapsed.getOccurrenceNote());

    util::OccurrenceThrottle fresh(60000, false, start);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(fresh.checkAt(false, start + i * 10000));
    // Passing true forces an answer 10 s early, and the count covers the five refusals and this
    // call.
    EXPECT_TRUE(fresh.checkAt(true, start + 50000));
    EXPECT_EQ(6u, fresh.getLastCount());
    EXPECT_FALSE(fresh.checkAt(false, start + 60000));  // the forced answer restarted the interval

    util::OccurrenceThrottle live(60000, true);
    EXPECT_TRUE(live.check(false));
    EXPECT_FALSE(live.check(false));
}

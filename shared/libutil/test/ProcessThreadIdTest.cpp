/*
 * Checks that the process id is the system's own, that a thread's id stays the same between calls
 * and differs from another thread's, and how millisecond counts turn into text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <thread>
#include <utility>

#include "util/FormatDuration.h"
#include "util/ProcessThreadId.h"

TEST(ProcessThreadIdTest, idsOfProcessAndThread) {
    EXPECT_EQ(::getpid(), util::getpid());
    const uint64_t own = util::getThreadId();
    EXPECT_EQ(own, util::getThreadId());
    uint64_t other = own;
    std::thread([&] { other = util::getThreadId(); }).join();
    EXPECT_NE(own, other);
}

TEST(FormatDurationTest, durationTexts) {
    // Inputs are milliseconds: 90061001 is 86400000 + 3600000 + 60000 + 1001, one of each larger
    // unit and 1.001s.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0s"},
        {1500, "1.5s"},
        {60000, "1m 0s"},
        {61000, "1m 1s"},
        {3600000, "1h 0m 0s"},
        {90061001, "1d 1h 1m 1.001s"},
        {-250, "-0.25s"},
        {86400000, "1d 0h 0m 0s"},
        {INT64_MIN, "-106751991167d 7h 12m 55.808s"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, util::formatDuration(c.first)) << c.first;
}

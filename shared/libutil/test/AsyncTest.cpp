/*
 * Checks that a future from async::run gives back the function's result, repeatedly if asked, or
 * rethrows its exception, and that destroying the future waits for the work to end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "util/Sleep.h"
#include "util/async/Async.h"

namespace {

std::string describe(const std::string& what, int count) { return what + ":" + std::to_string(count); }

}  // namespace

TEST(AsyncTest, futureHandsOutTheResultOrTheException) {
    auto future = util::async::run(boost::function<std::string()>([] { return describe("cloud", 3); }));
    EXPECT_EQ("cloud:3", future->get(-1));
    EXPECT_TRUE(future->isDone());
    EXPECT_EQ("cloud:3", future->get(-1));

    auto failing = util::async::run([]() -> int { throw std::invalid_argument("no metadata"); });
    EXPECT_THROW(failing->get(-1), std::invalid_argument);
}

TEST(AsyncTest, droppingAFutureWaitsForItsThread) {
    std::atomic<bool> finished(false);
    {
        auto future = util::async::run([&finished] {
            util::sleepMicroseconds(100000);
            finished = true;
            return 0;
        });
        // Relies on the 100 ms sleep still running; leaving the block then destroys the future,
        // which must wait until finished is set.
        EXPECT_FALSE(future->isDone());
    }
    EXPECT_TRUE(finished);
}

/*
 * Exercises the engine's process-wide helpers: the shared counter block, the tag id source, the
 * warning limiter and the formatting of diagnostic texts. Counters are raised through free
 * functions on the state's raw blocks and read back by name, either from the state itself or
 * through the providers it registers with self-monitoring. The limiter takes its time from a
 * coarse clock that the tests set by hand, so twelve hours pass without waiting. That clock is
 * global, so a test sets it before it builds its limiter.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "correlation/AtomicTagIdProvider.h"
#include "correlation/SharedCorrelationState.h"
#include "correlation/detail/CoarseClock.h"
#include "correlation/detail/DiagnosticTexts.h"
#include "correlation/detail/WarningLimiter.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/RecordingSelfMonitoring.h"
#include "util/AssertionErrorException.h"

namespace {

using correlation::PathStatistics;

using RecordingCounters = testsupport::RecordingSelfMonitoring;

// The inner scope matters: the state registers its providers on construction and withdraws them on
// destruction, so the counters object must outlive it and is checked again after the scope ends.
TEST(CorrelationState, publishesTwelveCountersAndRefusesOtherNames) {
    RecordingCounters counters;
    {
        correlation::SharedCorrelationState state(&counters);
        ASSERT_EQ(12u, counters.unsignedProviders.size());
        correlation::incrementWord(*state.getStatistics(), PathStatistics::FOREIGN);
        // Pool sizes live in a block apart from the path statistics, yet both are read through the
        // same lookup by name.
        correlation::incrementCounter(state.getPoolSizes()->subPaths);
        EXPECT_EQ(1u, counters.unsignedProviders["agent.correlation.paths.foreignlinked"](
                          "agent.correlation.paths.foreignlinked"));
        EXPECT_EQ(1u, state.getStatisticsCounter("agent.correlation.pool.subpath.size"));
        EXPECT_EQ(0u, state.getStatisticsCounter("agent.correlation.pool.node.size"));
        EXPECT_THROW(state.getStatisticsCounter("agent.correlation.paths.truncated"), util::AssertionErrorException);
    }
    EXPECT_TRUE(counters.unsignedProviders.empty());
}

// The child writes after fork(), so its increments reach the parent only if the counter block is
// memory shared between processes. Ordinary heap memory would be copied on write and the parent
// would still read 0.
TEST(CorrelationState, countersIncrementedInAForkedChildAreSeenByTheParent) {
    correlation::SharedCorrelationState state(nullptr);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        for (int i = 0; i < 5; ++i) correlation::incrementWord(*state.getStatistics(), PathStatistics::STARTED);
        // _exit skips destructors and exit handlers, so the child neither tears down the inherited
        // state nor runs the rest of the test program.
        _exit(0);
    }
    int status = 0;
    // Waiting for the child orders its five increments before the parent's read.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_EQ(5u, state.getStatisticsCounter("agent.correlation.paths.count"));
}

TEST(CorrelationState, periodChecksAndCollectedWarnings) {
    correlation::SharedCorrelationState state(nullptr);
    EXPECT_FALSE(state.isStatisticsPeriodElapsed(0)) << "the first check starts the period";
    // 2000 microseconds is longer than the period of 1000 checked next. A period counted in
    // milliseconds would not have elapsed yet.
    usleep(2000);
    EXPECT_TRUE(state.isStatisticsPeriodElapsed(1000));
    // The warning period has its own start: this is its first check, so it answers false although
    // the statistics period has just elapsed.
    EXPECT_FALSE(state.isWarningPeriodElapsed(1000));

    EXPECT_EQ("", state.takeCollectedWarnings());
    correlation::incrementWord(*state.getStatistics(), PathStatistics::WARNING_PATH_HANDLE_NOT_VALID);
    correlation::incrementWord(*state.getStatistics(), PathStatistics::WARNING_PATH_HANDLE_NOT_VALID);
    correlation::incrementWord(*state.getStatistics(), PathStatistics::WARNING_CANNOT_ADD_ATTACHMENT);
    // Each warning that occurred appears as its name, the count in brackets and a trailing space.
    // Taking the text also resets the counts, so the second call gives an empty string.
    EXPECT_EQ("PathHandleNotValid(2) CannotAddAttachment(1) ", state.takeCollectedWarnings());
    EXPECT_EQ("", state.takeCollectedWarnings());
}

TEST(AtomicTagIdProvider, wrapsAfterTheLargestTagId) {
    correlation::AtomicTagIdProvider provider;
    EXPECT_EQ(0, provider.nextTagId());
    // This is the largest signed 32-bit value. nextTagId returns the current id and then advances,
    // so the largest id is still handed out and 0 follows it instead of a negative number.
    provider.setTagId(2147483647);
    EXPECT_EQ(2147483647, provider.nextTagId());
    EXPECT_EQ(0, provider.nextTagId());
}

TEST(WarningLimiter, hundredPassThenOneStopLineThenARestartAfterTwelveHours) {
    testsupport::RecordingLog log;
    correlation::setCoarseClock(1000);
    correlation::WarningLimiter limiter;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(limiter.check(false, &log)) << i;
    // From the 101st warning on the answer is false. The stop line is written for the first
    // refusal only, so the log holds it once after two refusals.
    EXPECT_FALSE(limiter.check(false, &log));
    EXPECT_FALSE(limiter.check(false, &log));
    EXPECT_EQ(1u, log.count("Stopped logging of Correlation-Warnings because limitation of 100 warnings"));
    EXPECT_TRUE(limiter.check(true, &log)) << "the debug flag lets everything through";
    // A check passed by the debug flag is not counted as skipped.
    EXPECT_EQ(2u, limiter.getSkipped());

    // 12 * 3600 * 1000 = 43200000 milliseconds. The limiter restarts only when more than that has
    // gone by, and the refusal at the exact limit is the third skipped warning in the restart
    // line.
    correlation::setCoarseClock(1000 + 43200000);
    EXPECT_FALSE(limiter.check(false, &log)) << "exactly twelve hours is not yet past";
    correlation::setCoarseClock(1000 + 43200001);
    EXPECT_TRUE(limiter.check(false, &log));
    EXPECT_TRUE(log.contains("Restart logging of Correlation-Warnings after 12h 0m 0s, 3 skipped warnings"))
        << log.joined();
    EXPECT_EQ(0u, limiter.getSkipped());
}

// 8 * 1000 = 8000 checks compete for 100 places. A lost update would let more through, and a
// decrement below zero would leave a huge unsigned remainder instead of 0.
TEST(WarningLimiter, eightRacingThreadsNeverGetMoreThanAHundred) {
    correlation::setCoarseClock(5000);
    correlation::WarningLimiter limiter;
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                if (limiter.check(false, nullptr)) passed.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(100, passed.load());
    EXPECT_EQ(0u, limiter.getRemaining());
}

TEST(DiagnosticTexts, codePagesPrintableTextsAndTimes) {
    EXPECT_STREQ("UTF8", correlation::ccsidName(1209));
    EXPECT_STREQ("CSSID_UNKNOWN", correlation::ccsidName(500));
    const std::string longText(300, 'x');
    // Text longer than 128 bytes is cut there and marked with three dots.
    EXPECT_EQ(std::string(128, 'x') + "...", correlation::printableText(longText.data(), longText.size(), 1209));
    // The length counts bytes, not characters: four bytes in low-byte-first order make two
    // letters.
    EXPECT_EQ("AB", correlation::printableText("\x41\x00\x42\x00", 4, 1203));
    // A byte that is no valid text in the given code page is shown as hexadecimal digits.
    EXPECT_EQ("ff", correlation::printableText("\xff", 1, 1208));
    // One byte is only half a two-byte character, so nothing is printed.
    EXPECT_EQ("", correlation::printableText("A", 1, 1201));
    // Outside text never forges or garbles a log line.
    EXPECT_EQ("a\\nb\\r\\tc\\x1b[2J\\x7f", correlation::printableText("a\nb\r\tc\x1b[2J\x7f", 11, 1209));
    EXPECT_EQ("\\n", correlation::printableText("\x0a\x00", 2, 1203));
    // The two-byte character occupies bytes 128 and 129. A cut at 128 would keep its first half,
    // so the cut moves back to 127.
    const std::string cutInCharacter = std::string(127, 'x') + "\xc3\xa9" + std::string(10, 'y');
    EXPECT_EQ(std::string(127, 'x') + "...",
              correlation::printableText(cutInCharacter.data(), cutInCharacter.size(), 1209))
        << "no half character before the cut";
    EXPECT_EQ("ExtTicks(5) ExtCpuTimeNs(7)", correlation::externalTimesText(5, 7));
    // A time of -1 counts as unknown and is left out.
    EXPECT_EQ("", correlation::externalTimesText(-1, -1));
}

}  // namespace

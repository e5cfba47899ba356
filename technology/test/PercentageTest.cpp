/*
 * Pins how uem::Percentage turns a share, where 100000 keeps all and 30000 keeps three in ten,
 * into keep or drop decisions. sampleVisit draws from the object's own state and returns whether
 * to keep the visit, with a multiplier. isSampledOut draws from a counter the caller owns and
 * answers the opposite question, true for drop. Both follow fixed patterns instead of chance, so
 * the tests can expect exact sequences and totals, even across threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "uem/Percentage.h"

namespace {

// A dropped draw carries multiplier 0, and the kept ones make up for it: at 30000 three kept draws
// carry 3 + 4 + 3 = 10, the number of draws they stand for. A new object starts the pattern
// afresh, so each case has its own.
TEST(PercentageTest, VisitDrawsKeepTheShareWithTheirMultipliers) {
    struct Case {
        std::int32_t percentage;
        std::vector<std::pair<bool, std::int32_t>> draws;
    };
    const std::vector<Case> cases = {
        {100000, {{true, 1}, {true, 1}, {true, 1}}},
        {0, {{false, 0}, {false, 0}, {false, 0}}},
        // 3 of every 10 kept, the first draw dropped; the multipliers run 3, 4, 3, 3, 4, 3.
        {30000,
         {{false, 0},
          {true, 3},
          {false, 0},
          {false, 0},
          {true, 4},
          {false, 0},
          {false, 0},
          {true, 3},
          {false, 0},
          {false, 0},
          {false, 0},
          {true, 3},
          {false, 0},
          {false, 0},
          {true, 4},
          {false, 0},
          {false, 0}}},
        {25000, {{false, 0}, {true, 4}, {false, 0}, {false, 0}, {false, 0}, {true, 4}}},
    };
    for (const Case& c : cases) {
        uem::Percentage percentage(c.percentage);
        for (std::size_t i = 0; i < c.draws.size(); ++i) {
            EXPECT_EQ(percentage.sampleVisit(), c.draws[i]) << c.percentage << " draw " << i;
        }
    }
    uem::Percentage thirty(30000);
    int kept = 0;
    for (int i = 0; i < 100000; ++i) kept += thirty.sampleVisit().first ? 1 : 0;
    EXPECT_EQ(kept, 30000);
}

TEST(PercentageTest, CounterDrawsKeepTheFirstOfEachRunAndWrap) {
    uem::Percentage percentage;
    percentage.setPercentage(30000);
    std::atomic<std::int32_t> counter{0};
    std::string pattern;
    for (int i = 0; i < 20; ++i) pattern += percentage.isSampledOut(counter) ? 'x' : 'k';
    EXPECT_EQ(pattern, "kkkxxxxxxxkkkxxxxxxx");

    percentage.setPercentage(50000);
    // The counter belongs to the test and does not restart when the share changes. At 50000 the
    // run is one kept and one dropped, the share in lowest terms.
    counter = 0;
    pattern.clear();
    for (int i = 0; i < 4; ++i) pattern += percentage.isSampledOut(counter) ? 'x' : 'k';
    EXPECT_EQ(pattern, "kxkx");

    // The draw at the largest value takes the counter to 0 instead of overflowing to a negative
    // number.
    counter = std::numeric_limits<std::int32_t>::max();
    static_cast<void>(percentage.isSampledOut(counter));
    EXPECT_EQ(counter.load(), 0);

    percentage.setPercentage(100000);
    EXPECT_FALSE(percentage.isSampledOut(counter));
    EXPECT_FALSE(percentage.isBelowAll());
    percentage.setPercentage(0);
    EXPECT_TRUE(percentage.isSampledOut(counter));
    percentage.setPercentage(-5);
    EXPECT_EQ(percentage.getValue(), 0);
}

// 8 threads times 1000000 draws is a whole number of runs of ten, so each method must keep exactly
// 2400000; a lost or repeated draw could shift the total.
TEST(PercentageTest, ConcurrentDrawsKeepExactlyTheConfiguredShare) {
    const int threads = 8;
    const int drawsPerThread = 1000000;
    uem::Percentage percentage(30000);
    std::atomic<std::int32_t> counter{0};
    std::atomic<long> keptVisits{0};
    std::atomic<long> keptCounter{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            long visits = 0;
            long counted = 0;
            for (int i = 0; i < drawsPerThread; ++i) {
                visits += percentage.sampleVisit().first ? 1 : 0;
                counted += percentage.isSampledOut(counter) ? 0 : 1;
            }
            keptVisits += visits;
            keptCounter += counted;
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(keptVisits.load(), 3L * threads * drawsPerThread / 10);
    EXPECT_EQ(keptCounter.load(), 3L * threads * drawsPerThread / 10);
}

}  // namespace

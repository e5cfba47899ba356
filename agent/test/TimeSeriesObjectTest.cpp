/*
 * Checks how a time series books samples into its aggregate and interval, how its keys are
 * ordered, and what it prints for debugging. Most of the tests are tables: each row builds its
 * input, runs it and compares the outcome, with the row's name or number in the failure message.
 * In the booking table, steps go through one helper into a series made new for each row, so
 * history passes from step to step but not between rows. Two things are watched separately
 * throughout: the aggregate with its interval, and the remembered last sample, which also changes
 * when a sample is refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent/TimeseriesId.h"
#include "agent/metrics/AggregatedValue.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "agent/metrics/WellKnownDimension.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"

namespace {

using agent::metrics::AggregatedValue;
using agent::metrics::SummarySample;
using agent::metrics::TimeSeriesDefinition;
using agent::metrics::TimeSeriesObject;
using agent::metrics::TimeSeriesObjectKey;

// Selects the booking call made in apply(). GAUGE books the value itself, COUNTER the difference
// from the remembered sample, and RATE that difference scaled by the elapsed time.
enum Operation { GAUGE, COUNTER, RATE, INVALID };

// For INVALID steps, time and value go unused, because apply() passes a default-constructed sample
// instead.
struct Step {
    Operation operation;
    std::uint64_t time;
    double value;
};

// One row: the overdue limit, the steps to run in order, then the state expected after the last
// step. The steps must not be empty, since the test reads steps.back().
struct BookingCase {
    const char* name;
    std::uint64_t overdueLimit;
    std::vector<Step> steps;
    std::uint32_t count;
    double sum;
    // Time of the earliest booked sample, or 0 when nothing was booked. For counters and rates it
    // is the time of the later reading: 1000 then 2000 gives a start of 2000.
    std::uint64_t intervalStart;
    // Distance from the first to the last booked sample, so a single sample gives 0. NO_INTERVAL
    // marks a series without any booking, which keeps that state apart from a length of 0.
    std::uint64_t intervalLength;
};

void apply(TimeSeriesObject& series, const Step& step) {
    const SummarySample sample = SummarySample::of(step.time, step.value);
    switch (step.operation) {
        case GAUGE:
            series.addSample(sample);
            break;
        case COUNTER:
            series.addSampleWithoutHistory(sample);
            break;
        case RATE:
            // The count scales the rate: going from 100 at 10000 to 130 at 12000 books 30 * 1000 /
            // 2000 = 15.
            series.addSampleWithCount(sample, 1000);
            break;
        case INVALID:
            // A default sample is invalid and wipes the remembered one, so the next counter
            // reading has nothing to subtract from and books nothing.
            series.addSampleWithoutHistory(SummarySample());
            break;
    }
}

TEST(TimeSeriesObjectTest, samplesAreBookedByTheirOperationAndTimes) {
    const std::uint64_t none = TimeSeriesObject::NO_INTERVAL;
    const std::uint64_t limit = TimeSeriesObject::DEFAULT_OVERDUE_LIMIT;
    // The limit is exclusive: a gap of 14999 is booked and 15000 is not, while a limit of 0
    // accepts a gap of 999000. In "counter goes back", 130 at 1000 is not booked but is still
    // remembered, so 150 at 1500 books 150 - 130 = 20. Equal stamps in a rate leave no elapsed
    // time to divide by, and 0 is booked.
    const BookingCase cases[] = {
        {"first sample", limit, {{GAUGE, 1000, 5}}, 1, 5, 1000, 0},
        {"equal stamp refused", limit, {{GAUGE, 1000, 5}, {GAUGE, 1000, 7}}, 1, 5, 1000, 0},
        {"later stamp stretches", limit, {{GAUGE, 1000, 5}, {GAUGE, 3000, 7}}, 2, 12, 1000, 2000},
        {"earlier stamp dropped", limit, {{GAUGE, 3000, 5}, {GAUGE, 1000, 7}}, 1, 5, 3000, 0},
        {"15000 ms apart", limit, {{GAUGE, 1000, 5}, {GAUGE, 16000, 7}}, 1, 5, 1000, 0},
        {"14999 ms apart", limit, {{GAUGE, 1000, 5}, {GAUGE, 15999, 7}}, 2, 12, 1000, 14999},
        {"overdue limit 0", 0, {{GAUGE, 1000, 5}, {GAUGE, 1000000, 7}}, 2, 12, 1000, 999000},
        {"counter first sample", limit, {{COUNTER, 1000, 100}}, 0, 0, 0, none},
        {"counter difference", limit, {{COUNTER, 1000, 100}, {COUNTER, 2000, 130}}, 1, 30, 2000, 0},
        {"counter goes back",
         limit,
         {{COUNTER, 2000, 100}, {COUNTER, 1000, 130}, {COUNTER, 1500, 150}},
         1,
         20,
         1500,
         0},
        {"rate", limit, {{RATE, 10000, 100}, {RATE, 12000, 130}}, 1, 15, 12000, 0},
        {"rate of equal values", limit, {{RATE, 10000, 100}, {RATE, 12000, 100}}, 1, 0, 12000, 0},
        {"rate of equal stamps", limit, {{RATE, 10000, 100}, {RATE, 10000, 130}}, 1, 0, 10000, 0},
        {"invalid clears history",
         limit,
         {{COUNTER, 1000, 100}, {INVALID, 1500, 0}, {COUNTER, 2000, 130}},
         0,
         0,
         0,
         none},
    };
    const util::osapi::DebugLogger logger;
    for (const BookingCase& entry : cases) {
        TimeSeriesObject series(TimeSeriesDefinition(TimeSeriesObjectKey(1, 2), 1, agent::metrics::SUM), logger);
        // Set before the first step, because the limit decides which of the following samples are
        // booked.
        series.setOverdueLimit(entry.overdueLimit);
        for (const Step& step : entry.steps) apply(series, step);
        EXPECT_EQ(series.getAggregate().count, entry.count) << entry.name;
        EXPECT_EQ(series.getAggregate().sum, entry.sum) << entry.name;
        EXPECT_EQ(series.getIntervalStart(), entry.intervalStart) << entry.name;
        EXPECT_EQ(series.getIntervalLength(), entry.intervalLength) << entry.name;
        const Step& last = entry.steps.back();
        EXPECT_EQ(series.getLastSample().valid, last.operation != INVALID) << entry.name;
        if (last.operation != INVALID) {
            // Holds for refused samples too: after 3000 then 1000, the aggregate still starts at
            // 3000 but the remembered time is 1000.
            EXPECT_EQ(series.getLastSample().time, last.time) << entry.name;
        }
    }
}

TEST(TimeSeriesObjectTest, aSampleStandsForItsRangeAndAResetKeepsTheLastSample) {
    TimeSeriesObject series(TimeSeriesDefinition(TimeSeriesObjectKey(1, 2), 1, agent::metrics::MAX),
                            util::osapi::DebugLogger());
    // The fields are time, value, min, max and validity. The aggregate takes its extremes from min
    // and max rather than from the value, hence 1 and 9 below although the values are 5 and 4.
    series.addSample(SummarySample{1000, 5, 2, 9, true});
    series.addSample(SummarySample{2000, 4, 1, 6, true});
    const AggregatedValue& aggregate = series.getAggregate();
    EXPECT_EQ(aggregate.min, 1);
    EXPECT_EQ(aggregate.max, 9);
    // The remembered copy is widened to its value.
    series.addSample(SummarySample{3000, 8, 9, 7, true});
    // The sample came in with min 9 and max 7 around a value of 8; both bounds are moved to 8 so
    // that the range contains the value.
    EXPECT_EQ(series.getLastSample().min, 8);
    EXPECT_EQ(series.getLastSample().max, 8);
    series.reset();
    EXPECT_EQ(series.getAggregate().count, 0u);
    EXPECT_EQ(series.getIntervalLength(), TimeSeriesObject::NO_INTERVAL);
    // A counter difference is taken from the remembered sample, so reset() clears only the
    // aggregate and the interval.
    EXPECT_TRUE(series.getLastSample().valid);

    // A report interval of 0 counts as 1: reported at every composition.
    TimeSeriesObject everyTime(TimeSeriesDefinition(TimeSeriesObjectKey(1, 2), 0, agent::metrics::SUM),
                               util::osapi::DebugLogger());
    EXPECT_EQ(everyTime.getDefinition().reportInterval, 1);
    EXPECT_TRUE(everyTime.countComposition());
}

TEST(TimeSeriesObjectTest, aggregatedValues) {
    struct Case {
        AggregatedValue value;
        std::int32_t aggregation;
        double expected;
    };
    // The values are count, min, max and sum. AVERAGE divides sum by count, 10 / 2 = 5, but with a
    // count of 0 it returns the sum, 3, instead of dividing. The unknown aggregation 7 yields 0.
    const Case cases[] = {
        {{2, 4, 6, 10}, agent::metrics::AVERAGE, 5},
        {{1, 4, 4, 4}, agent::metrics::AVERAGE, 4},
        {{0, 0, 0, 3}, agent::metrics::AVERAGE, 3},
        {{2, 4, 6, 10}, agent::metrics::MAX, 6},
        {{2, 4, 6, 10}, agent::metrics::MIN, 4},
        {{2, 4, 6, 10}, agent::metrics::SUM, 10},
        {{2, 4, 6, 10}, 7, 0},
    };
    for (const Case& entry : cases) EXPECT_EQ(entry.value.get(entry.aggregation), entry.expected) << entry.aggregation;
    EXPECT_EQ(agent::metrics::aggregationTypeName(agent::metrics::AVERAGE), "AVERAGE");
    EXPECT_EQ(agent::metrics::aggregationTypeName(7), "agent::metrics::AggregationType::Enum(7)");
}

TEST(TimeSeriesObjectTest, keysOrderNumberedBeforeNamedThenByEntityAndDimensions) {
    // Starts from metric id 5 so that the last check of this test can show that setName() sets the
    // id back to 0.
    auto named = [](const std::string& name, std::uint64_t entity) {
        TimeSeriesObjectKey key(5, entity);
        key.setName(name);
        return key;
    };
    auto withPid = [](std::int64_t id, std::uint64_t pid) {
        agent::metrics::Dimensions dimensions;
        // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which does not
        // compile in a lambda that returns a key.
        EXPECT_TRUE(dimensions.addWellKnown(agent::metrics::PID, pid));
        return TimeSeriesObjectKey(id, 1, dimensions);
    };
    struct Case {
        TimeSeriesObjectKey first;
        TimeSeriesObjectKey second;
        int expected;
    };
    // Numbered keys sort before named ones, whatever the number. Within a kind, the id or name
    // decides first, so "a" with entity 9 precedes "b" with entity 1. Entity comes next and
    // dimensions last, with no dimensions ahead of some.
    const Case cases[] = {
        {TimeSeriesObjectKey(1000, 1), named("a", 1), -1},
        {named("a", 1), TimeSeriesObjectKey(-1000, 1), 1},
        {TimeSeriesObjectKey(-1, 1), TimeSeriesObjectKey(1, 1), -1},
        {named("a", 9), named("b", 1), -1},
        {named("b", 1), named("a", 9), 1},
        {named("a", 1), named("a", 2), -1},
        {TimeSeriesObjectKey(7, 1), TimeSeriesObjectKey(7, 0), 1},
        {TimeSeriesObjectKey(7, 1), withPid(7, 1), -1},
        {withPid(7, 2), withPid(7, 1), 1},
        {withPid(7, 1), withPid(7, 1), 0},
    };
    for (const Case& entry : cases) {
        const int result = TimeSeriesObjectKey::compare(entry.first, entry.second);
        // Only the sign of compare() is part of the contract tested here, so the result is reduced
        // to -1, 0 or 1.
        EXPECT_EQ(result < 0 ? -1 : (result > 0 ? 1 : 0), entry.expected)
            << entry.first.toString() << " " << entry.second.toString();
    }
    EXPECT_EQ(named("a", 1).getMetricId(), 0);
}

TEST(TimeSeriesObjectTest, debugTexts) {
    TimeSeriesObjectKey key(agent::TimeseriesId::NODEJS_UV_LOOP_TOTAL_TIME, 7);
    EXPECT_EQ(key.toString(), "{ NODEJS_UV_LOOP_TOTAL_TIME(2005), 7, [] }");
    // An id without a known name falls back to the enum text, and the number still follows in its
    // own parentheses.
    EXPECT_EQ(TimeSeriesObjectKey(2008, 7).toString(), "{ agent::TimeseriesId::Enum(2008)(2008), 7, [] }");
    key.setName("custom.metric");
    EXPECT_EQ(key.toString(), "{ custom.metric, 7, [] }");
    TimeSeriesObject series(TimeSeriesDefinition(key, 3, agent::metrics::SUM), util::osapi::DebugLogger());
    series.addSample(SummarySample::of(1000, 2.5));
    // Nested from the inside out: the key, the definition with report interval and aggregation,
    // then the aggregate as count, min, max and sum.
    EXPECT_EQ(series.describe(), "{ { { custom.metric, 7, [] }, 3, SUM }, { 1, 2.5, 2.5, 2.5 }, 0 }");
    EXPECT_EQ(SummarySample().toString(), "( <invalid-sample> )");
}

TEST(TimeSeriesObjectTest, debugLinesOnlyWhileTheFlagIsSet) {
    testsupport::RecordingLog log(util::Log::LOG_FINEST);
    util::FlagRegistry flags;
    util::FlagRegistry::BoolHandle flag = flags.getBoolFlag("debugTestMetricsNative", false);
    const util::osapi::DebugLogger logger(&log, flag);
    TimeSeriesObject series(TimeSeriesDefinition(TimeSeriesObjectKey(2005, 1), 1, agent::metrics::SUM), logger);
    series.setOverdueLimit(0);
    series.addSample(SummarySample::of(1000, 1));
    EXPECT_TRUE(log.empty());
    // The logger already exists, so this shows that the flag is consulted when a line is due and
    // not just at construction.
    flag->exchange(true);
    series.addSample(SummarySample::of(2000, 1));
    // Same stamp as the end of the interval, so it is refused. Its booking line is still written,
    // which is why that text is expected twice and the refusal once.
    series.addSample(SummarySample::of(2000, 1));
    series.addSample(SummarySample());
    // Two, not three: the invalid sample resets the history without reaching the interval check.
    EXPECT_EQ(log.count("Observation interval validation is disabled."), 2u) << log.joined();
    EXPECT_EQ(log.count("2:{ NODEJS_UV_LOOP_TOTAL_TIME(2005), 1, [] }: booking sample ( 2000, 1, 1, 1 )"), 2u)
        << log.joined();
    EXPECT_EQ(log.count("not booked due timestamp outside of sample interval [1000 - 2000]"), 1u) << log.joined();
    EXPECT_EQ(log.count("Current sample ( <invalid-sample> ) is marked invalid. Resetting sample history."), 1u)
        << log.joined();
}

}  // namespace

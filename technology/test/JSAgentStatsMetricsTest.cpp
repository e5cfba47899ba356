/*
 * Drives the agent statistics metrics through a dispatcher that captures the six time series and
 * the sampling function, so the test decides when a sample is taken. The metrics object reads an
 * array of atomic counters that the test changes between samplings. Each sampling has to add one
 * sample per series, holding the change since the sampling before, even when a counter passes the
 * top of its signed range. Stopping has to release the sampling function.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include <boost/make_shared.hpp>

#include "agent/metrics/IMetricsDispatcher.h"
#include "agent/metrics/TimeSeriesDefinition.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "uem/JSAgentStatsMetrics.h"
#include "util/osapi/DebugLogger.h"

namespace {

// Keeps the series and the sampling function instead of sending anything.
class RecordingDispatcher : public agent::metrics::IMetricsDispatcher {
public:
    // Both pointers lead to variables of the test, which therefore can still look at them after
    // the dispatcher has been moved into the metrics object. Those variables have to outlive it.
    std::vector<boost::shared_ptr<agent::metrics::TimeSeriesObject>>* series;
    agent::metrics::MeasureFnPtr* measure;

    RecordingDispatcher(std::vector<boost::shared_ptr<agent::metrics::TimeSeriesObject>>* seriesOut,
                        agent::metrics::MeasureFnPtr* measureOut)
        : series(seriesOut), measure(measureOut) {}

    const std::string& getName() const override { return name_; }
    void setDebugFlag(const util::FlagRegistry::BoolHandle&) override {}
    void initFromAgent(const agent::metrics::MetricsDispatcherSettings&, agent::Agent&) override {}
    void init(const agent::metrics::MetricsDispatcherSettings&, util::Log*, util::ITimeProvider*, util::IClockProvider*,
              agent::communication::PeriodicMessageCenter*, std::uint64_t, std::uint64_t) override {}
    // Nothing is scheduled: the function is only stored, and the test calls it with times of its
    // own.
    void startSampling(const agent::metrics::MeasureFnPtr& fn) override { *measure = fn; }
    void stopSampling() override { measure->clear(); }
    boost::shared_ptr<agent::metrics::TimeSeriesObject> addTimeSeries(
        const agent::metrics::TimeSeriesDefinition& definition) override {
        // The series is shared between the caller and the list, so the test reads the very object
        // that the metrics object fills.
        series->push_back(boost::make_shared<agent::metrics::TimeSeriesObject>(definition, logger_));
        return series->back();
    }
    void removeTimeSeries(const boost::shared_ptr<agent::metrics::TimeSeriesObject>&) override {}
    std::uint64_t getCurrentTimeMillis() const override { return 0; }

private:
    std::string name_ = "recording";
    util::osapi::DebugLogger logger_;
};

TEST(JSAgentStatsMetricsTest, EachSamplingSendsTheCounterChanges) {
    std::vector<boost::shared_ptr<agent::metrics::TimeSeriesObject>> series;
    agent::metrics::MeasureFnPtr measure;
    std::array<std::atomic<std::int32_t>, 6> counters{};
    auto dispatcher = std::make_unique<RecordingDispatcher>(&series, &measure);
    // Taken before the move, which leaves the unique_ptr null but the object at the same address.
    const RecordingDispatcher& recording = *dispatcher;
    uem::JSAgentStatsMetrics metrics(std::move(dispatcher));
    metrics.start(counters.data(), 77);
    ASSERT_EQ(series.size(), 6u);
    // Listed in the order of the counters, which is not ascending; the checks below pair series i
    // with counter i.
    const std::vector<std::int64_t> ids = {80200, 80205, 80201, 80206, 80207, 80202};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(series[i]->getKey().getMetricId(), ids[i]);
        EXPECT_EQ(series[i]->getKey().getEntityId(), 77u);
    }
    ASSERT_FALSE(measure.empty());

    // Counter i grows by i + 1, the last one past the top of the signed range.
    counters[5] = 2147483646;
    // Sets the starting point. Its samples are dropped by the reset, so the next ones show only
    // the growth after it.
    measure(recording, 1000);
    for (std::size_t i = 0; i < 6; ++i) series[i]->reset();
    // Counters 0 to 4 grow by 1 to 5. Counter 5 gets its final value from the next statement.
    for (std::size_t i = 0; i < 6; ++i) counters[i] += static_cast<std::int32_t>(i + 1) - (i == 5 ? 5 : 0);
    counters[5] = static_cast<std::int32_t>(0x80000000u);
    measure(recording, 2000);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(series[i]->getAggregate().count, 1u) << i;
        // Counter 5 went from 2147483646 to the bit pattern 0x80000000, which is negative when
        // signed. Taken modulo 2 to the 32nd the step is 2, so 2.0 is expected and not a huge
        // negative number.
        EXPECT_EQ(series[i]->getAggregate().sum, i < 5 ? static_cast<double>(i + 1) : 2.0) << i;
        series[i]->reset();
    }
    // An unchanged counter gives a sample of 0.
    measure(recording, 3000);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(series[i]->getAggregate().count, 1u) << i;
        EXPECT_EQ(series[i]->getAggregate().sum, 0.0) << i;
    }
    metrics.stop();
    EXPECT_TRUE(measure.empty());
}

}  // namespace

/*
 * Checks that ManagedMetricsDispatcher keeps one series per key, treats dimensions as part of that
 * key and forgets a series once it is removed. The first test wires in fake clocks and a recording
 * center through init(), samples once and decodes the resulting message. The second only registers
 * and removes series, for which it needs no init().
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "MetricsTestSupport.h"
#include "agent/TimeseriesId.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/metrics/ManagedMetricsDispatcher.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "agent/metrics/WellKnownDimension.h"
#include "protocols/messages/timeseries.pb.h"
#include "testsupport/RecordingLog.h"

namespace {

using agent::metrics::ManagedMetricsDispatcher;
using agent::metrics::SummarySample;
using agent::metrics::TimeSeriesObjectKey;

TEST(ManagedMetricsDispatcherTest, oneSeriesPerKeySentOnce) {
    testsupport::RecordingLog log;
    agenttest::ManualTimeProvider clock;
    agenttest::FakeClusterClock cluster;
    agenttest::RecordingCenter center;
    agent::communication::MessageAllocator allocator(1 << 16);
    ManagedMetricsDispatcher dispatcher("agenttest::PerformanceMetrics");
    agent::metrics::MetricsDispatcherSettings settings;
    // One sample fills a message, so a single sampling round is enough to put an event in the
    // center.
    settings.samplesPerMessage = 1;
    dispatcher.init(settings, &log, &clock, &cluster, &center, 1, 2);
    const auto cpu = agent::TimeseriesId::PROCESS_GROUP_INSTANCE_PERFORMANCE_CPU_USAGE;
    auto first = dispatcher.addTimeSeriesById(cpu, 7, agent::metrics::AVERAGE);
    // Only the key decides: the existing series comes back and keeps AVERAGE, and the MAX asked
    // for here is ignored.
    auto again = dispatcher.addTimeSeriesById(cpu, 7, agent::metrics::MAX);
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->getDefinition().aggregation, agent::metrics::AVERAGE);
    EXPECT_EQ(dispatcher.getSeriesCount(), 1u);
    EXPECT_EQ(dispatcher.addTimeSeriesByKey(TimeSeriesObjectKey(cpu, 7), agent::metrics::SUM), first);

    dispatcher.startSampling([&](const agent::metrics::IMetricsDispatcher&, std::uint64_t now) {
        // Looks the series up again on each round, which yields the registered one and adds no
        // duplicate.
        dispatcher.addTimeSeriesById(cpu, 7, agent::metrics::AVERAGE)->addSample(SummarySample::of(now, 10));
    });
    ProtobufCMessage* message = center.events.at(0).create(allocator);
    ASSERT_NE(message, nullptr);
    const auto decoded = agenttest::decodeAndFree<protocols::messages::timeseries::AgentTimeseriesMessage3>(message);
    ASSERT_EQ(decoded.metriclist(0).metricitems_size(), 1);
    EXPECT_EQ(decoded.metriclist(0).metricitems(0).tsidentifier(), cpu);
    // Decoding also frees the message, so a remainder here would mean that part of it was not
    // returned to the allocator.
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
}

TEST(ManagedMetricsDispatcherTest, dimensionsSplitSeriesAndRemovingGivesAFreshOne) {
    ManagedMetricsDispatcher dispatcher("agenttest::PerformanceMetrics");
    auto keyWithPid = [](std::uint64_t pid) {
        agent::metrics::Dimensions dimensions;
        EXPECT_TRUE(dimensions.addWellKnown(agent::metrics::PID, pid));
        return TimeSeriesObjectKey(60002, 7, dimensions);
    };
    auto one = dispatcher.addTimeSeriesByKey(keyWithPid(1), agent::metrics::SUM);
    auto two = dispatcher.addTimeSeriesByKey(keyWithPid(2), agent::metrics::SUM);
    // A key without dimensions is a key of its own, not a match for those with a PID.
    auto plain = dispatcher.addTimeSeriesByKey(TimeSeriesObjectKey(60002, 7), agent::metrics::SUM);
    EXPECT_NE(one, two);
    EXPECT_NE(one, plain);
    EXPECT_EQ(dispatcher.getSeriesCount(), 3u);
    EXPECT_EQ(dispatcher.addTimeSeriesByKey(keyWithPid(1), agent::metrics::SUM), one);

    one->addSample(SummarySample::of(1000, 5));
    dispatcher.removeManagedTimeSeries(one);
    EXPECT_EQ(dispatcher.getSeriesCount(), 2u);
    EXPECT_EQ(dispatcher.getManagedSeriesCount(), 2u);
    auto fresh = dispatcher.addTimeSeriesByKey(keyWithPid(1), agent::metrics::SUM);
    EXPECT_NE(fresh, one);
    // The sample of 5 went to the removed series; the new one under the same key starts empty.
    EXPECT_EQ(fresh->getAggregate().count, 0u);

    // A series the map does not know stays registered.
    auto unmanaged = dispatcher.MetricsDispatcher::addTimeSeries(
        agent::metrics::TimeSeriesDefinition(TimeSeriesObjectKey(99, 9), 1, agent::metrics::SUM));
    dispatcher.removeManagedTimeSeries(unmanaged);
    // Three series less the removed one, plus the fresh one and the unmanaged one, make 4. The
    // last removal changed nothing.
    EXPECT_EQ(dispatcher.getSeriesCount(), 4u);
}

}  // namespace

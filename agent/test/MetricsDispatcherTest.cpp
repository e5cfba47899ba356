// The metrics dispatcher on a clock the test drives: when a tick measures and
// composes, how its period moves, and what its messages carry as the official
// protobuf library reads them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "MetricsTestSupport.h"
#include "RecordingAgent.h"
#include "agent/OrdwinModeFlag.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/metrics/MetricsDispatcher.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "agent/metrics/WellKnownDimension.h"
#include "protocols/messages/timeseries.pb.h"
#include "testsupport/BlockedThread.h"
#include "testsupport/RecordingLog.h"
#include "util/BaseException.h"

namespace {

namespace ts = protocols::messages::timeseries;
using agent::communication::MessageAllocator;
using agent::metrics::MetricsDispatcher;
using agent::metrics::MetricsDispatcherSettings;
using agent::metrics::SummarySample;
using agent::metrics::TimeSeriesDefinition;
using agent::metrics::TimeSeriesObject;
using agent::metrics::TimeSeriesObjectKey;
using agenttest::setMillis;

// Drives a MetricsDispatcher tick by tick without a real timer. The dispatcher registers its event
// with a recording center, and a test sets the manual clock and calls that event itself, getting
// back either a message or null. A tick calls the measure function, which books samples into the
// series, and composes a message when the period is due. Series and settings are arranged before
// start() or init(), and each message handed out must be freed, because the fixture checks the
// allocator when a test ends.
class MetricsDispatcherTest : public ::testing::Test {
protected:
    MetricsDispatcherTest() : dispatcher_("agenttest::MetricsModule"), allocator_(1 << 20) {
        settings_.name = "MetricsModule";
    }
    // A message that a test or the dispatcher forgot to free shows up here as bytes still in use.
    ~MetricsDispatcherTest() override { EXPECT_EQ(allocator_.getUsedBytes(), 0u); }

    void init() { dispatcher_.init(settings_, &log_, &clock_, &cluster_, &center_, 0xABC, 0xDEF); }

    // Starts sampling with a measure function that books `value` into every
    // series given, at the tick's time.
    void start(std::vector<boost::shared_ptr<TimeSeriesObject>> series, double value = 1) {
        // The measure function holds its own shared pointers to the series, so they live as long
        // as it does. Exactly one event must be registered, since tickAt() runs the first one.
        init();
        dispatcher_.startSampling([series, value](const agent::metrics::IMetricsDispatcher&, std::uint64_t now) {
            for (const auto& each : series) each->addSample(SummarySample::of(now, value));
        });
        ASSERT_EQ(center_.events.size(), 1u);
    }

    boost::shared_ptr<TimeSeriesObject> addSeries(std::int64_t metricId, std::uint16_t reportInterval = 1,
                                                  agent::metrics::AggregationType aggregation = agent::metrics::SUM) {
        auto series = dispatcher_.addTimeSeries(
            TimeSeriesDefinition(TimeSeriesObjectKey(metricId, 0x5EED), reportInterval, aggregation));
        series->setOverdueLimit(0);
        return series;
    }

    // One run of the registered event at dispatcher time `millis`.
    ProtobufCMessage* tickAt(std::uint64_t millis) {
        // The clock is set before the event runs, because the tick takes its time from it. Null
        // means nothing was composed; anything else belongs to the caller, who must free it,
        // mostly through decodeAndFree.
        setMillis(clock_, millis);
        return center_.events.at(0).create(allocator_);
    }

    testsupport::RecordingLog log_{util::Log::LOG_INFO};
    agenttest::ManualTimeProvider clock_;
    agenttest::FakeClusterClock cluster_;
    agenttest::RecordingCenter center_;
    MetricsDispatcherSettings settings_;
    // Declared after the log, the clocks and the center it is given, so it is destroyed while they
    // still exist.
    MetricsDispatcher dispatcher_;
    MessageAllocator allocator_;
};

TEST_F(MetricsDispatcherTest, theSixthTickComposesAfterMeasuringAndTheClockGoingBackRestartsThePeriod) {
    auto series = addSeries(2005);
    start({series});
    struct Tick {
        std::uint64_t at;
        bool composes;
        std::uint64_t periodStart;
        std::uint32_t samplings;
        std::uint32_t count;  // of the series after the tick
    };
    // Ticks come 10 s apart and a period is six of them, 60000 ms. The tick at 50000 takes the
    // sixth sample and then composes, which empties the series and moves the period's start to
    // 60000. At 59999 the clock lies before that start: the period restarts there, no sample is
    // taken, and the one booked at 60000 stays in the series.
    const Tick ticks[] = {
        {0, false, 0, 1, 1},     {10000, false, 0, 2, 2},    {20000, false, 0, 3, 3},     {30000, false, 0, 4, 4},
        {40000, false, 0, 5, 5}, {50000, true, 60000, 0, 0}, {60000, false, 60000, 1, 1}, {59999, false, 59999, 0, 1},
    };
    for (const Tick& tick : ticks) {
        ProtobufCMessage* message = tickAt(tick.at);
        EXPECT_EQ(message != nullptr, tick.composes) << tick.at;
        EXPECT_EQ(dispatcher_.getPeriodStart(), tick.periodStart) << tick.at;
        EXPECT_EQ(dispatcher_.getPeriodLength(), 60000u);
        EXPECT_EQ(dispatcher_.getSamplingsSinceSend(), tick.samplings) << tick.at;
        EXPECT_EQ(series->getAggregate().count, tick.count) << tick.at;
        if (message == nullptr) continue;
        const auto decoded = agenttest::decodeAndFree<ts::AgentTimeseriesMessage3>(message);
        EXPECT_FALSE(decoded.has_contenttype());
        EXPECT_EQ(decoded.osientityid(), 0xABCu);
        ASSERT_EQ(decoded.metriclist_size(), 1);
        const ts::AgentMetricList3& list = decoded.metriclist(0);
        // The middle of the period [0, 60000) in cluster time, composed at 50000.
        EXPECT_EQ(list.timestamp(), static_cast<std::uint64_t>(cluster_.millis - 20000));
        ASSERT_EQ(list.metricitems_size(), 1);
        EXPECT_EQ(list.metricitems(0).tsidentifier(), 2005);
        EXPECT_EQ(list.metricitems(0).monitoredentityid(), 0x5EEDu);
        // Six ticks booked the value 1 each, including the tick that composed, so count and sum
        // are both 6.
        EXPECT_EQ(list.metricitems(0).statcounter().count(), 6);
        EXPECT_EQ(list.metricitems(0).statcounter().sum(), 6);
    }
}

TEST_F(MetricsDispatcherTest, aLateTickComposesBeforeMeasuringAndTheTimestampIsTheMiddleOfThePeriod) {
    auto series = addSeries(2005);
    start({series});
    EXPECT_EQ(tickAt(1000), nullptr);
    // 65 s after the start: the late samples open the next period.
    ProtobufCMessage* late = tickAt(66000);
    // The period began at 1000 and ended at 61000, so the tick at 66000 is past its end and
    // composes first. The message has only the sample from 1000, and the new one is booked
    // afterwards.
    ASSERT_NE(late, nullptr);
    auto decoded = agenttest::decodeAndFree<ts::AgentTimeseriesMessage3>(late);
    EXPECT_EQ(decoded.metriclist(0).metricitems(0).statcounter().count(), 1);
    // The middle of the period from 1000 to 61000 is 31000, and 66000 - 31000 = 35000.
    EXPECT_EQ(decoded.metriclist(0).timestamp(), static_cast<std::uint64_t>(cluster_.millis - 35000));
    // The start moves on by one period length, to 61000, and not to the time of the late tick. The
    // series' own interval does begin with its first sample, at 66000.
    EXPECT_EQ(dispatcher_.getPeriodStart(), 61000u);
    EXPECT_EQ(series->getAggregate().count, 1u);
    EXPECT_EQ(series->getIntervalStart(), 66000u);

    // A period started at 1000 and composed at 61000: the time stamp is C - 30000.
    MetricsDispatcher other("agenttest::Other");
    auto otherSeries = other.addTimeSeries(TimeSeriesDefinition(TimeSeriesObjectKey(2005, 1), 1, agent::metrics::SUM));
    other.init(settings_, &log_, &clock_, &cluster_, &center_, 1, 2);
    // This dispatcher shares the center with the fixture's, so its event is the second one, at
    // index 1. Its period starts with its own first tick, and setting the clock back to 1000 does
    // not disturb it.
    other.startSampling([otherSeries](const agent::metrics::IMetricsDispatcher&, std::uint64_t now) {
        otherSeries->addSample(SummarySample::of(now, 1));
    });
    setMillis(clock_, 1000);
    EXPECT_EQ(center_.events.at(1).create(allocator_), nullptr);
    setMillis(clock_, 61000);
    ProtobufCMessage* onTime = center_.events.at(1).create(allocator_);
    ASSERT_NE(onTime, nullptr);
    decoded = agenttest::decodeAndFree<ts::AgentTimeseriesMessage3>(onTime);
    EXPECT_EQ(decoded.metriclist(0).timestamp(), static_cast<std::uint64_t>(cluster_.millis - 30000));
}

TEST_F(MetricsDispatcherTest, startingNeedsInitAndHappensOnce) {
    const auto measure = [](const agent::metrics::IMetricsDispatcher&, std::uint64_t) {};
    try {
        dispatcher_.startSampling(measure);
        ADD_FAILURE() << "started without init";
    } catch (const util::BaseException& error) {
        EXPECT_EQ(error.getMessage(), "MetricsDispatcher not initialized");
    }
    // A refused start leaves nothing registered, and the same dispatcher can be started normally
    // once init() has run.
    EXPECT_TRUE(center_.events.empty());
    init();
    dispatcher_.startSampling(measure);
    try {
        dispatcher_.startSampling(measure);
        ADD_FAILURE() << "started twice";
    } catch (const util::BaseException& error) {
        EXPECT_EQ(error.getMessage(), "MetricsDispatcher already started");
    }
    EXPECT_TRUE(log_.contains("4:MetricsModule: attempt to run already running MetricsDispatcher")) << log_.joined();
    // The second start fails before it registers anything, so the first event remains the only one
    // and keeps the content type and name of the settings.
    ASSERT_EQ(center_.events.size(), 1u);
    EXPECT_EQ(center_.events[0].contentType, 94);
    EXPECT_STREQ(center_.events[0].settings.name, "MetricsModule");
}

TEST_F(MetricsDispatcherTest, stoppingEmptiesTheCentersTaskAndSamplingMayStartAgain) {
    int measured = 0;
    const auto measure = [&measured](const agent::metrics::IMetricsDispatcher&, std::uint64_t) { ++measured; };
    // Stopping is allowed before init() and, further down, twice in a row; neither has an effect.
    dispatcher_.stopSampling();  // not sampling: nothing
    init();
    dispatcher_.startSampling(measure);
    EXPECT_TRUE(dispatcher_.isSampling());
    EXPECT_EQ(tickAt(0), nullptr);
    EXPECT_EQ(measured, 1);
    dispatcher_.stopSampling();
    dispatcher_.stopSampling();
    EXPECT_FALSE(dispatcher_.isSampling());
    // The center still holds the event after the stop, so it may go on calling it. Such a call
    // returns null and does not reach the measure function.
    EXPECT_EQ(tickAt(10000), nullptr);
    EXPECT_EQ(measured, 1);
    // A new start registers a new task; the old one stays empty.
    dispatcher_.startSampling(measure);
    // Starting again needs no second init(). The old event stays dead even while the dispatcher is
    // sampling, otherwise each interval would be measured twice.
    ASSERT_EQ(center_.events.size(), 2u);
    EXPECT_EQ(center_.events[0].create(allocator_), nullptr);
    EXPECT_EQ(measured, 1);
    EXPECT_EQ(center_.events[1].create(allocator_), nullptr);
    EXPECT_EQ(measured, 2);
}

TEST_F(MetricsDispatcherTest, aDestroyedDispatcherLeavesTheCenterAnEmptyTask) {
    int measured = 0;
    {
        MetricsDispatcher owned("agenttest::Owned");
        owned.init(settings_, &log_, &clock_, &cluster_, &center_, 1, 2);
        owned.startSampling([&measured](const agent::metrics::IMetricsDispatcher&, std::uint64_t) { ++measured; });
        // The fixture's own dispatcher is never started here, so the first event that tickAt()
        // runs is the one of the local dispatcher.
        EXPECT_EQ(tickAt(0), nullptr);
    }
    // Under the address sanitizer a task still pointing at the dispatcher fails here.
    EXPECT_EQ(tickAt(10000), nullptr);
    EXPECT_EQ(measured, 1);
}

TEST_F(MetricsDispatcherTest, stoppingWaitsForARunningTickAndNoTickFollows) {
    // These flags steer the two threads below: entered says a tick is inside the measure function,
    // release lets it out, and stopped says that stopSampling() has returned.
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> stoppedWhileMeasuring{false};
    std::atomic<int> measured{0};
    init();
    // The first call holds its tick open until release is set. If the stop had returned in the
    // meantime, stopped would already be true when the function goes on.
    dispatcher_.startSampling([&](const agent::metrics::IMetricsDispatcher&, std::uint64_t) {
        ++measured;
        entered = true;
        while (!release) std::this_thread::yield();
        if (stopped) stoppedWhileMeasuring = true;
    });
    // The event's function is copied out, so the ticker thread calls it without touching the
    // center's list.
    const auto create = center_.events.at(0).create;
    std::thread ticker([&] {
        // Any of these ticks may hand back a message, so each result goes to freeUnpacked;
        // otherwise the fixture's check of the allocator would fail.
        MessageAllocator::freeUnpacked(create(allocator_));
        // The ticks after the stop run into the closed gate.
        while (!stopped) MessageAllocator::freeUnpacked(create(allocator_));
        MessageAllocator::freeUnpacked(create(allocator_));
    });
    while (!entered) std::this_thread::yield();
    std::atomic<pid_t> stopperId{0};
    std::thread stopper([&] {
        stopperId = testsupport::currentThreadId();
        dispatcher_.stopSampling();
        stopped = true;
    });
    // The stop waits for the running tick.
    EXPECT_TRUE(testsupport::awaitAsleep(stopperId));
    release = true;
    // The ticker leaves its loop only once stopped is set, so its end depends on the stop having
    // returned.
    stopper.join();
    ticker.join();
    EXPECT_FALSE(stoppedWhileMeasuring);
    // Ticks that took the gate before the stop ran to their end; none after it.
    const int atStop = measured.load();
    MessageAllocator::freeUnpacked(create(allocator_));
    EXPECT_EQ(measured.load(), atStop);
}

TEST_F(MetricsDispatcherTest, behaviourAndFormChooseTheRegisteredEvent) {
    struct Case {
        agent::metrics::MetricsDispatcherBehavior behavior;
        bool agentMessages;
        int contentType;  // 0: nothing registered
        bool toHostAgent;
    };
    // The behaviour and the message form together select the content type, while only the host
    // agent behaviour sets toHostAgent. The last row is a value outside the listed behaviours: the
    // start does not throw, it just registers nothing.
    const Case cases[] = {
        {agent::metrics::SEND_TIME_SERIES, true, 94, false},
        {agent::metrics::SEND_TIME_SERIES, false, 95, false},
        {agent::metrics::SEND_MEASUREMENT_TO_SERVER, true, 102, false},
        {agent::metrics::SEND_MEASUREMENT_TO_SERVER, false, 98, false},
        {agent::metrics::SEND_MEASUREMENT_TO_OSAGENT, true, 102, true},
        {agent::metrics::SEND_MEASUREMENT_TO_OSAGENT, false, 98, true},
        {static_cast<agent::metrics::MetricsDispatcherBehavior>(7), true, 0, false},
    };
    for (const Case& entry : cases) {
        // Each row has a center of its own, so its event count starts at zero.
        agenttest::RecordingCenter center;
        MetricsDispatcher dispatcher("agenttest::MetricsModule");
        MetricsDispatcherSettings settings;
        settings.behavior = entry.behavior;
        settings.agentMessages = entry.agentMessages;
        settings.managed = true;
        settings.interval = 3;
        dispatcher.init(settings, &log_, &clock_, &cluster_, &center, 1, 2);
        dispatcher.startSampling([](const agent::metrics::IMetricsDispatcher&, std::uint64_t) {});
        if (entry.contentType == 0) {
            EXPECT_TRUE(center.events.empty());
            continue;
        }
        ASSERT_EQ(center.events.size(), 1u);
        EXPECT_EQ(center.events[0].contentType, entry.contentType);
        EXPECT_EQ(center.events[0].settings.toHostAgent, entry.toHostAgent);
        // The managed setting turns up as needsManagedThread and the interval of 3 as the event's
        // periods.
        EXPECT_TRUE(center.events[0].settings.needsManagedThread);
        EXPECT_EQ(center.events[0].settings.periods, 3);
    }
}

TEST_F(MetricsDispatcherTest, factorsBelowOneCountAsOne) {
    settings_.interval = 0;
    settings_.samplesPerMessage = 0;
    auto series = addSeries(2005);
    start({series});
    // Zero for either factor would make a period of no length; both are raised to 1, which gives
    // 10000 ms.
    EXPECT_EQ(dispatcher_.getSettings().interval, 1);
    EXPECT_EQ(dispatcher_.getSettings().samplesPerMessage, 1);
    ProtobufCMessage* first = tickAt(0);
    EXPECT_EQ(dispatcher_.getPeriodLength(), 10000u);
    // With one sample per message the very first tick composes. Each composition moves the start
    // on by 10000, so after the ticks at 0 and 10000 it stands at 20000.
    ASSERT_NE(first, nullptr);
    MessageAllocator::freeUnpacked(first);
    ProtobufCMessage* second = tickAt(10000);
    ASSERT_NE(second, nullptr);
    MessageAllocator::freeUnpacked(second);
    EXPECT_EQ(dispatcher_.getPeriodStart(), 20000u);
}

TEST_F(MetricsDispatcherTest, aFailedCompositionResetsEverySeriesAndNothingStaysAllocated) {
    // One sample per message makes each tick compose, so each allocator size below is tried on a
    // full composition.
    settings_.samplesPerMessage = 1;
    settings_.agentMessages = false;
    agent::metrics::Dimensions dimensions;
    ASSERT_TRUE(dimensions.addWellKnown(agent::metrics::PID, 42));
    ASSERT_TRUE(dimensions.add("label", "value", 1208));
    TimeSeriesObjectKey named(0, 7, dimensions);
    named.setName("custom.metric");
    std::vector<boost::shared_ptr<TimeSeriesObject>> series;
    // The same definition is added twelve times and gives twelve separate series, each with a name
    // and two dimensions, so that one message needs many allocations.
    for (int i = 0; i < 12; ++i) {
        series.push_back(dispatcher_.addTimeSeries(TimeSeriesDefinition(named, 1, agent::metrics::SUM)));
    }
    start(series);
    bool failed = false;
    bool sent = false;
    std::uint64_t now = 0;
    // The allocator grows in steps of 128 bytes from 128 to 32640, so that composing runs out of
    // memory at different places and finally succeeds. The time moves on by one period with each
    // step.
    for (std::uint64_t budget = 128; budget < 32768; budget += 128, now += 10000) {
        MessageAllocator small(budget);
        setMillis(clock_, now);
        ProtobufCMessage* message = center_.events.at(0).create(small);
        if (message == nullptr) {
            failed = true;
        } else {
            sent = true;
            MessageAllocator::freeUnpacked(message);
        }
        // This holds either way: a failed composition has returned all it took, and a finished
        // message was freed just above. The series are emptied in both cases, so samples of a
        // failed message are not carried into the next one.
        EXPECT_EQ(small.getUsedBytes(), 0u) << budget;
        for (const auto& each : series) EXPECT_EQ(each->getAggregate().count, 0u) << budget;
    }
    // Both outcomes must have occurred, otherwise the range of sizes would have missed the point
    // where composing begins to succeed.
    EXPECT_TRUE(failed);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(
        log_.contains("5:MetricsDispatcher(MetricsModule) could not construct metrics message: out of message buffers"))
        << log_.joined();
}

TEST_F(MetricsDispatcherTest, aLateMessageGoesBackWhenTheMeasureFunctionThrows) {
    auto series = addSeries(2005);
    init();
    bool fail = false;
    dispatcher_.startSampling([series, &fail](const agent::metrics::IMetricsDispatcher&, std::uint64_t now) {
        if (fail) throw std::runtime_error("measure failed");
        series->addSample(SummarySample::of(now, 1));
    });
    EXPECT_EQ(tickAt(0), nullptr);
    // The function holds this flag by reference, so the change takes effect at the next tick.
    fail = true;
    // At 70000 the period that started at 0 is over, so the message is composed before the measure
    // function runs. When that function throws, the finished message has no receiver and has to be
    // given back, which the next check confirms.
    EXPECT_THROW(tickAt(70000), std::runtime_error);
    EXPECT_EQ(allocator_.getUsedBytes(), 0u);
}

TEST_F(MetricsDispatcherTest, measurementsReportDueSeriesWithTheirAggregationAndCodePages) {
    // Measurements are composed at each tick here, and the report interval of each series decides
    // whether it takes part.
    settings_.behavior = agent::metrics::SEND_MEASUREMENT_TO_SERVER;
    settings_.samplesPerMessage = 1;
    auto average =
        dispatcher_.addTimeSeries(TimeSeriesDefinition(TimeSeriesObjectKey(2000, 1), 1, agent::metrics::AVERAGE));
    auto everyThird =
        dispatcher_.addTimeSeries(TimeSeriesDefinition(TimeSeriesObjectKey(2001, 1), 3, agent::metrics::SUM));
    auto silent = dispatcher_.addTimeSeries(TimeSeriesDefinition(TimeSeriesObjectKey(2002, 1), 1, agent::metrics::SUM));
    init();
    // Two samples per tick, 4 and 6, tell an average of 5 from a sum of 10. The silent series gets
    // none.
    dispatcher_.startSampling([&](const agent::metrics::IMetricsDispatcher&, std::uint64_t now) {
        average->addSample(SummarySample::of(now, 4));
        average->addSample(SummarySample::of(now + 1, 6));
        everyThird->addSample(SummarySample::of(now, 1));
    });
    for (int composition = 1; composition <= 6; ++composition) {
        ProtobufCMessage* message = tickAt(static_cast<std::uint64_t>(composition) * 10000);
        ASSERT_NE(message, nullptr) << composition;
        const auto decoded = agenttest::decodeAndFree<ts::AgentMeasurementV3List>(message);
        // A measurement list carries the cluster time of the tick itself, not the middle of a
        // period as the time series form does.
        EXPECT_EQ(decoded.timestamp(), static_cast<std::uint64_t>(cluster_.millis.load()));
        // The series with report interval 3 joins at compositions 3 and 6. In between it keeps its
        // samples, so it then reports 1 + 1 + 1 = 3.
        const bool third = composition % 3 == 0;
        ASSERT_EQ(decoded.measurements_size(), third ? 2 : 1) << composition;
        for (const ts::AgentMeasurementV3& measurement : decoded.measurements()) {
            EXPECT_TRUE(measurement.has_monitoredentityid());
            if (measurement.tsidentifier() == 2000) {
                EXPECT_EQ(measurement.value(), 5);  // the average of 4 and 6
                EXPECT_EQ(measurement.aggregation(), ts::AGGREGATION_TYPE_AVERAGE);
            } else {
                EXPECT_EQ(measurement.tsidentifier(), 2001);
                EXPECT_EQ(measurement.value(), 3);  // three compositions' samples at once
                EXPECT_EQ(measurement.aggregation(), ts::AGGREGATION_TYPE_SUM);
            }
        }
    }
    // A series without samples is left out of the messages, and its report counter does not move
    // either.
    EXPECT_EQ(silent->getReportCounter(), 0);

    // Without cluster time nothing goes, and the next period starts empty.
    cluster_.known = false;
    EXPECT_EQ(tickAt(70000), nullptr);
    EXPECT_EQ(average->getAggregate().count, 0u);
}

TEST_F(MetricsDispatcherTest, pluginFormsNameTheSeriesInTheDispatchersCodePage) {
    settings_.agentMessages = false;
    settings_.samplesPerMessage = 1;
    // The dispatcher's code page differs from the default 367, so the test can tell which texts
    // take it.
    settings_.codePage = 1208;
    agent::metrics::Dimensions dimensions;
    ASSERT_TRUE(dimensions.add("label", "caf\xc3\xa9", 1208));
    TimeSeriesObjectKey key(0, 7, dimensions);
    key.setName("a");
    auto series = dispatcher_.addTimeSeries(TimeSeriesDefinition(key, 1, agent::metrics::MAX));
    start({series}, 3);
    ProtobufCMessage* message = tickAt(0);
    ASSERT_NE(message, nullptr);
    const auto decoded = agenttest::decodeAndFree<ts::PluginTimeseriesMessage>(message);
    const ts::PluginMetricItem& item = decoded.metriclist(0).metricitems(0);
    // The series name is marked with the dispatcher's code page. The dimension's key is marked 367
    // regardless of it, and the value keeps the 1208 it was added with.
    EXPECT_EQ(item.tsidentifier().ccsid(), 1208);
    EXPECT_EQ(item.tsidentifier().value(), "a");
    ASSERT_EQ(item.dimensions_size(), 1);
    EXPECT_EQ(item.dimensions(0).key().ccsid(), 367);
    EXPECT_EQ(item.dimensions(0).value().ccsid(), 1208);
    EXPECT_EQ(item.dimensions(0).value().value(), "caf\xc3\xa9");
    // The single sample of 3 comes back as the maximum.
    EXPECT_EQ(item.statcounter().max(), 3);
}

TEST_F(MetricsDispatcherTest, seriesComeAndGoAndEqualDefinitionsGiveTwoSeries) {
    // Each call makes a new series even when the definitions are equal, so a series is identified
    // by its object and not by its key.
    auto first = addSeries(2005);
    auto second = addSeries(2005);
    EXPECT_NE(first, second);
    EXPECT_EQ(dispatcher_.getSeriesCount(), 2u);
    dispatcher_.removeTimeSeries(first);
    // Removing a series a second time, or one that was never added, changes nothing: of the two
    // series exactly one is left.
    dispatcher_.removeTimeSeries(first);
    dispatcher_.removeTimeSeries(boost::make_shared<TimeSeriesObject>(
        TimeSeriesDefinition(TimeSeriesObjectKey(1, 1), 1, agent::metrics::SUM), util::osapi::DebugLogger()));
    EXPECT_EQ(dispatcher_.getSeriesCount(), 1u);
}

TEST_F(MetricsDispatcherTest, settingsTextsAndTheAgentsDefaults) {
    // The text shows the defaults the other tests build on, among them an interval of 1, six
    // samples per message and code page 367.
    EXPECT_EQ(MetricsDispatcherSettings().toString(),
              "{ unnamed MetricsDispatcher, false, true, MetricsDispatcherBehavior::SEND_TIME_SERIES, 1, 6, 367 }");
    EXPECT_EQ(agent::metrics::behaviorName(7), "agent::metrics::MetricsDispatcherBehavior::Enum(7)");
    struct Case {
        bool ordwin;
        agent::metrics::MetricsDispatcherBehavior expected;
        std::uint16_t samples;
    };
    agenttest::RecordingAgent agent;
    // In the first row the mode flag alone decides. In the second the choice depends on whether
    // the agent can talk to the host agent, so the expected values are taken from the agent
    // itself. Measurements go with one sample per message and time series with six.
    const Case cases[] = {
        {true, agent::metrics::SEND_MEASUREMENT_TO_SERVER, 1},
        {false,
         agent.isOsAgentCommunicationEnabled() ? agent::metrics::SEND_MEASUREMENT_TO_OSAGENT
                                               : agent::metrics::SEND_TIME_SERIES,
         static_cast<std::uint16_t>(agent.isOsAgentCommunicationEnabled() ? 1 : 6)},
    };
    for (const Case& entry : cases) {
        agent::setOrdwinModeFlag(entry.ordwin);
        MetricsDispatcherSettings settings;
        // Set to true beforehand so that the check below shows the function writes this field and
        // does not leave it as it was.
        settings.managed = true;
        agent::metrics::makeMetricsDispatcherSettings(settings, agent, "PerformanceMetrics");
        EXPECT_EQ(settings.behavior, entry.expected);
        EXPECT_EQ(settings.samplesPerMessage, entry.samples);
        EXPECT_FALSE(settings.managed);
        EXPECT_STREQ(settings.name, "PerformanceMetrics");
    }
    // The flag is not part of the fixture and outlives the test, so it is put back for the tests
    // that follow.
    agent::setOrdwinModeFlag(false);
}

}  // namespace

// The Node.js metric groups and their processor with injected times: what one
// sampling step books into which series (read back from the series'
// aggregates), the pairing of collections, the per-space heap series, the
// debug lines and a group whose preparation failed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Node/MetricStats.h"
#include "Node/MetricsProcessor.h"
#include "Node/NodeMethodDescriptor.h"
#include "agent/TimeseriesId.h"
#include "agent/metrics/MetricsDispatcher.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"
#include "utilities/StringInternalizer.h"

namespace {

using agent::metrics::TimeSeriesObject;
namespace id = agent::TimeseriesId;

// The real dispatcher, keeping every series it hands out; it can refuse.
class RecordingDispatcher : public agent::metrics::MetricsDispatcher {
public:
    RecordingDispatcher() : MetricsDispatcher("Node::MetricsProcessor") {}
    boost::shared_ptr<TimeSeriesObject> addTimeSeries(const agent::metrics::TimeSeriesDefinition& definition) override {
        // Refuses before anything is created or recorded, so a limit of 6 lets exactly six series
        // through.
        if (series.size() >= limit) throw std::runtime_error("no room");
        series.push_back(MetricsDispatcher::addTimeSeries(definition));
        return series.back();
    }
    std::vector<boost::shared_ptr<TimeSeriesObject>> series;
    std::size_t limit = 1000;
};

// A processor prepared without an agent: its own dispatcher, log and flags.
class TestProcessor : public Node::MetricsProcessor {
public:
    // The order matters. Dispatcher, flag and instance id must be set before isSamplingEnabled,
    // which is called for its effect of preparing the groups and not for its result. beforePrepare
    // runs just ahead of it, so a lowered limit already applies to the first series requested.
    explicit TestProcessor(std::function<void(RecordingDispatcher&)> beforePrepare = {}) {
        auto* dispatcher = new RecordingDispatcher();
        // dispatcher_ owns the object; `recording` is a plain pointer to the same one, kept for
        // its test-only members.
        dispatcher_.reset(dispatcher);
        recording = dispatcher;
        debugFlag_ = flags.getBoolFlag(getDebugFlagName(), false);
        processGroupInstanceId_ = 0x77;
        if (beforePrepare) beforePrepare(*dispatcher);
        static_cast<void>(isSamplingEnabled());
    }
    util::Log* getLog() const override { return &log; }

    // The series of the id (and pool name); null when none exists.
    boost::shared_ptr<TimeSeriesObject> find(std::int64_t metricId, const char* pool = nullptr) const {
        // Returns the first match in order of creation. Without a pool name the id alone decides,
        // so a series that has a pool is found as well.
        for (const auto& series : recording->series) {
            const auto* dimension = series->getKey().getDimensions().find("poolname");
            if (series->getKey().getMetricId() != metricId) continue;
            if (pool == nullptr || (dimension != nullptr && dimension->value == pool)) return series;
        }
        return nullptr;
    }
    void setDebug(bool on) { static_cast<void>(debugFlag_->exchange(on)); }

    // Mutable because the const getLog hands out a non-const pointer to it.
    mutable testsupport::RecordingLog log;
    util::FlagRegistry flags;
    RecordingDispatcher* recording;
};

// The two clocks are independent. Steps lie 10000 ms apart on this one while the wall clock may
// advance by only 1 s, and the expected suspension shares are computed from the wall clock.
const std::uint64_t T0 = 1000000;                // a sampling time stamp, dispatcher milliseconds
const std::uint64_t WALL = 1700000000000000ULL;  // a wall clock, microseconds

// What one series must hold after the step. The value is compared with the aggregate's sum, which
// equals the single booking because the count must be 1. Min and max differ from it only where a
// group books an average together with its own extremes.
struct Booking {
    std::int64_t metricId;
    const char* pool;
    double value;
    double min;
    double max;
};

// `booked` lists series with exactly one booking, `notBooked` those that must exist but stay
// empty; a series in neither list is not checked.
struct MetricsCase {
    const char* name;
    // Feeds the groups and runs the steps; the bookings of the last step count.
    std::function<void(TestProcessor&)> run;
    std::vector<Booking> booked;
    std::vector<std::int64_t> notBooked;
};

// Series are emptied after a step that the case does not look at.
void clearAll(TestProcessor& processor) {
    for (const auto& series : processor.recording->series) series->reset();
}

// Runs every case on a fresh processor, then checks the series directly. The cases pin down which
// figures are booked as zero when nothing was gathered and which are left out.
TEST(NodeMetricsTest, oneSamplingStepBooksWhatTheGroupsGathered) {
    const std::vector<MetricsCase> cases = {
        {"loop iterations of 10, 20 and 31 ns",
         [](TestProcessor& p) {
             // Four time stamps give three intervals, as the first only sets the start. Their sum
             // is 61, and 61 / 3 is booked as 20 because averages drop the fraction.
             for (std::uint64_t time : {100, 110, 130, 161}) p.uvMetrics().onLoopIteration(time);
             p.uvMetrics().update(T0);
         },
         {{id::NODEJS_UV_LOOP_TOTAL_TIME, nullptr, 20, 10, 31}, {id::NODEJS_UV_LOOP_COUNT, nullptr, 3, 3, 3}},
         {id::NODEJS_UV_LOOP_LATENCY, id::NODEJS_UV_WORK_PROCESSED_LATENCY, id::NODEJS_UV_ACTIVEHANDLES}},
        {"a timer tick exactly one interval after the last",
         [](TestProcessor& p) {
             // The first tick is only the reference. Latency is the time beyond the 200000000 ns
             // interval, so a punctual second tick books a real 0, not nothing.
             p.uvMetrics().onTimerTick(5);
             p.uvMetrics().onTimerTick(5 + 200000000);
             p.uvMetrics().update(T0);
         },
         {{id::NODEJS_UV_LOOP_LATENCY, nullptr, 0, 0, 0}},
         {id::NODEJS_UV_LOOP_TOTAL_TIME, id::NODEJS_UV_LOOP_COUNT}},
        {"a timer tick one ns later than the interval",
         [](TestProcessor& p) {
             p.uvMetrics().onTimerTick(5);
             // One nanosecond over the interval, so the latency is 1.
             p.uvMetrics().onTimerTick(5 + 200000001);
             p.uvMetrics().update(T0);
         },
         {{id::NODEJS_UV_LOOP_LATENCY, nullptr, 1, 1, 1}},
         {}},
        {"a probe that started before it was queued (clock step) and handle counts 3 and 4",
         [](TestProcessor& p) {
             // Started minus queued would be -100; the expected booking is 0.
             p.uvMetrics().onWorkQueued(500);
             p.uvMetrics().onWorkStarted(400);
             // 3 and 4 average to 3.5, booked as 3. Unlike the loop time, this series takes the
             // average as min and max too, so the 4 does not appear.
             p.uvMetrics().onActiveHandles(3);
             p.uvMetrics().onActiveHandles(4);
             p.uvMetrics().update(T0);
         },
         {{id::NODEJS_UV_WORK_PROCESSED_LATENCY, nullptr, 0, 0, 0}, {id::NODEJS_UV_ACTIVEHANDLES, nullptr, 3, 3, 3}},
         {}},
        {"collections of 2000, 3000 and 5000 us in 1 s",
         [](TestProcessor& p) {
             // The first measurement sets the wall-clock reference for the next one. It books
             // values of its own, which are cleared so that only the second step counts.
             p.gcMetrics().measureAt(T0 - 10000, WALL);
             clearAll(p);
             std::uint64_t start = WALL + 1000;
             // The pauses add up to 10000 us, that is 10 ms, and 10 ms of 1 s is a share of 0.01.
             // Each collection also uses 1500000 - 1000000 = 500000 of CPU time; three make
             // 1500000, booked as 1500.
             for (std::uint64_t pause : {2000, 3000, 5000}) {
                 p.gcMetrics().onGcStart(start, 1000000);
                 p.gcMetrics().onGcEnd(start + pause, 1500000, 4096);
                 start += 100000;
             }
             p.gcMetrics().measureAt(T0, WALL + 1000000);
         },
         {{id::GC_SUSPENSION_TIME, nullptr, 0.01, 0.01, 0.01},
          {id::GC_TOTAL_COLLECTIONTIME, nullptr, 10, 10, 10},
          {id::JVM_GC_COLLECTION_TIME, "V8 Heap total", 10, 10, 10},
          {id::JVM_GC_COLLECTION_COUNT, "V8 Heap total", 3, 3, 3},
          {id::PROCESS_GROUP_INSTANCE_PERFORMANCE_CPU_TIME_SUSPENSION, nullptr, 1500, 1500, 1500},
          {id::NODEJS_V8_GC_HEAP_USED, nullptr, 4096, 4096, 4096}},
         {}},
        {"a step without collections",
         [](TestProcessor& p) {
             // With no collection the share, count, time and CPU series still get a 0, so they
             // have no gaps, while total collection time and heap used stay empty.
             p.gcMetrics().measureAt(T0 - 10000, WALL);
             clearAll(p);
             p.gcMetrics().measureAt(T0, WALL + 1000000);
         },
         {{id::GC_SUSPENSION_TIME, nullptr, 0, 0, 0},
          {id::JVM_GC_COLLECTION_COUNT, nullptr, 0, 0, 0},
          {id::JVM_GC_COLLECTION_TIME, nullptr, 0, 0, 0},
          {id::PROCESS_GROUP_INSTANCE_PERFORMANCE_CPU_TIME_SUSPENSION, nullptr, 0, 0, 0}},
         {id::GC_TOTAL_COLLECTIONTIME, id::NODEJS_V8_GC_HEAP_USED}},
        {"a step with no wall time since the last one",
         [](TestProcessor& p) {
             // Both measurements carry the same wall time, so there is nothing to divide by: the
             // share must be 0, yet the collection is still counted. The heap figure of 0 is not
             // booked.
             p.gcMetrics().measureAt(T0 - 10000, WALL);
             clearAll(p);
             p.gcMetrics().onGcStart(WALL, 0);
             p.gcMetrics().onGcEnd(WALL, 0, 0);
             p.gcMetrics().measureAt(T0, WALL);
         },
         {{id::GC_SUSPENSION_TIME, nullptr, 0, 0, 0}, {id::JVM_GC_COLLECTION_COUNT, nullptr, 1, 1, 1}},
         {id::NODEJS_V8_GC_HEAP_USED}},
        {"heap figures (100, 60, 300) and (200, 0, 500)",
         [](TestProcessor& p) {
             // A zero figure is left out of its average: used is 60, not (60 + 0) / 2 = 30. The
             // others are (100 + 200) / 2 = 150 and (300 + 500) / 2 = 400, and the committed pool
             // series follows the last one.
             p.memMetrics().addPeriodicValues(100, 60, 300, {});
             p.memMetrics().addPeriodicValues(200, 0, 500, {});
             p.memMetrics().update(T0);
         },
         {{id::NODEJS_V8_HEAP_TOTAL, nullptr, 150, 150, 150},
          {id::NODEJS_V8_HEAP_USED, nullptr, 60, 60, 60},
          {id::NODEJS_V8_HEAP_RSS, nullptr, 400, 400, 400},
          {id::JVM_MEMORY_POOL_USED, "V8 Heap total", 60, 60, 60},
          {id::JVM_MEMORY_POOL_COMMITTED, "V8 Heap total", 400, 400, 400}},
         {}},
        {"a step without heap figures",
         [](TestProcessor& p) { p.memMetrics().update(T0); },
         {{id::JVM_MEMORY_POOL_USED, "V8 Heap total", 0, 0, 0},
          {id::JVM_MEMORY_POOL_COMMITTED, "V8 Heap total", 0, 0, 0}},
         {id::NODEJS_V8_HEAP_TOTAL, id::NODEJS_V8_HEAP_USED, id::NODEJS_V8_HEAP_RSS}},
        {"a heap space seen for the first time, its used size 0",
         [](TestProcessor& p) {
             // The pair holds the committed size, then the used size. Unlike the whole-heap
             // figures, a space's used size of 0 is booked.
             static const char* const SPACE = "new_space";
             p.memMetrics().addPeriodicValues(0, 0, 0, {{SPACE, {1024, 0}}});
             p.memMetrics().update(T0);
         },
         {{id::JVM_MEMORY_POOL_USED, "new_space", 0, 0, 0},
          {id::JVM_MEMORY_POOL_COMMITTED, "new_space", 1024, 1024, 1024}},
         {id::NODEJS_V8_HEAP_TOTAL}},
    };
    for (const MetricsCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestProcessor processor;
        c.run(processor);
        for (const Booking& booking : c.booked) {
            SCOPED_TRACE(agent::TimeseriesId::toString(booking.metricId));
            auto series = processor.find(booking.metricId, booking.pool);
            ASSERT_TRUE(series);
            const auto& aggregate = series->getAggregate();
            // Exactly one booking per step; a second one would also blur the sum compared below.
            // As an ASSERT it ends the whole test, so later cases do not run.
            ASSERT_EQ(aggregate.count, 1u);
            EXPECT_DOUBLE_EQ(aggregate.sum, booking.value);
            EXPECT_DOUBLE_EQ(aggregate.min, booking.min);
            EXPECT_DOUBLE_EQ(aggregate.max, booking.max);
            // The sample must carry the dispatcher's time stamp, not the wall clock.
            EXPECT_EQ(series->getLastSample().time, T0);
        }
        for (std::int64_t metricId : c.notBooked) {
            auto series = processor.find(metricId);
            // The series has to exist; only its aggregate has to be empty.
            ASSERT_TRUE(series) << metricId;
            EXPECT_EQ(series->getAggregate().count, 0u) << agent::TimeseriesId::toString(metricId);
        }
    }
}

TEST(NodeMetricsTest, averagesDropTheFraction) {
    Node::MetricStats stats;
    // With no values added the average is 0 instead of a division by zero.
    EXPECT_EQ(stats.average(), 0.0);
    stats.add(3);
    stats.add(4);
    EXPECT_EQ(stats.average(), 3.0);  // 7 over 2
}

// Follows one collection through two measurements. Each step takes the part of the pause that lies
// in its own interval, and unpaired end events are logged without being counted.
TEST(NodeMetricsTest, collectionsPairUpAndOneRunningAcrossAStepCountsInBoth) {
    TestProcessor processor;
    Node::GcMetrics& gc = processor.gcMetrics();
    gc.measureAt(T0 - 20000, WALL);
    clearAll(processor);

    // No collection is open, so this end is only logged; the count of 1 checked below does not
    // include it.
    gc.onGcEnd(WALL + 10, 0, 100);
    EXPECT_EQ(processor.log.count("received GC end event without prior start event"), 1u);
    // A second start restarts the interval; the collection runs across the step.
    gc.onGcStart(WALL + 100, 0);
    // Replaces the start at 100 us, so the first step sees 500000 - 400000 = 100000 us, which is
    // 100 ms. With the first start kept it would be 499.9 ms.
    gc.onGcStart(WALL + 400000, 0);
    gc.measureAt(T0 - 10000, WALL + 500000);
    EXPECT_DOUBLE_EQ(processor.find(id::GC_TOTAL_COLLECTIONTIME)->getAggregate().sum, 100.0);
    EXPECT_DOUBLE_EQ(processor.find(id::JVM_GC_COLLECTION_COUNT)->getAggregate().sum, 1.0);
    // The heap figure comes with the end event, so a collection still running has none to book.
    EXPECT_EQ(processor.find(id::NODEJS_V8_GC_HEAP_USED)->getAggregate().count, 0u);
    clearAll(processor);

    // The rest of the pause counts from the last step: 700000 - 500000 = 200000 us, or 200 ms.
    // Over the 500 ms between the steps that is a share of 0.4. The second end finds nothing open
    // and is only logged.
    gc.onGcEnd(WALL + 700000, 0, 2048);
    gc.onGcEnd(WALL + 700001, 0, 2048);
    EXPECT_EQ(processor.log.count("received GC end event without prior start event"), 2u);
    gc.measureAt(T0, WALL + 1000000);
    EXPECT_DOUBLE_EQ(processor.find(id::GC_TOTAL_COLLECTIONTIME)->getAggregate().sum, 200.0);
    EXPECT_DOUBLE_EQ(processor.find(id::GC_SUSPENSION_TIME)->getAggregate().sum, 0.4);
    EXPECT_DOUBLE_EQ(processor.find(id::NODEJS_V8_GC_HEAP_USED)->getAggregate().sum, 2048.0);
    EXPECT_FALSE(gc.isInGc());
}

// onSampling books once per time stamp. A repeated stamp must neither add a booking nor throw away
// the figures gathered in between.
TEST(NodeMetricsTest, aStepWithTheSameTimeStampBooksNothing) {
    TestProcessor processor;
    processor.uvMetrics().onActiveHandles(2);
    processor.onSampling(*processor.recording, T0);
    processor.uvMetrics().onActiveHandles(9);
    processor.onSampling(*processor.recording, T0);
    EXPECT_EQ(processor.find(id::NODEJS_UV_ACTIVEHANDLES)->getAggregate().count, 1u);
    EXPECT_EQ(processor.find(id::JVM_GC_COLLECTION_COUNT)->getAggregate().count, 1u);
    // The skipped figure waits for the next step.
    processor.onSampling(*processor.recording, T0 + 10000);
    // The 9 was reported before the skipped step, so seeing it here proves that it was kept.
    EXPECT_DOUBLE_EQ(processor.find(id::NODEJS_UV_ACTIVEHANDLES)->getAggregate().max, 9.0);
}

TEST(NodeMetricsTest, aSpaceKeepsItsSeriesAndSpacesFromOneNameShareThem) {
    // Declared before the processor and so destroyed after it: the space names given to the
    // processor point into this object's copies.
    Node::StringInternalizer intern;
    // Two arrays with equal contents but different addresses; only interning makes them the same
    // key.
    char first[] = "old_space";
    char second[] = "old_space";
    TestProcessor processor;
    // Both calls fall into the first step and are averaged, (10 + 30) / 2 = 20 used. The second
    // step adds 50, which gives two bookings with a sum of 70.
    processor.memMetrics().addPeriodicValues(1, 1, 1, {{intern(first), {100, 10}}});
    processor.memMetrics().addPeriodicValues(1, 1, 1, {{intern(second), {300, 30}}});
    processor.memMetrics().update(T0);
    processor.memMetrics().addPeriodicValues(1, 1, 1, {{intern(first), {500, 50}}});
    processor.memMetrics().update(T0 + 10000);
    // One space has two series, used and committed. A separate entry for the second array would
    // have made it four.
    ASSERT_EQ(processor.memMetrics().getSpaceSeries().size(), 2u);
    const auto& used = processor.find(id::JVM_MEMORY_POOL_USED, "old_space")->getAggregate();
    EXPECT_EQ(used.count, 2u);
    EXPECT_DOUBLE_EQ(used.sum, 20.0 + 50.0);
    // Per-space series stay out of the group's list (and its debug lines).
    EXPECT_EQ(processor.memMetrics().getTimeSeries().size(), 5u);
}

// Steps once with the flag off and twice with it on. The header must appear once, with the first
// debug line, and a line of values in each of the two steps.
TEST(NodeMetricsTest, debugLinesFollowTheFlagWithOneHeaderPerGroup) {
    TestProcessor processor;
    processor.uvMetrics().onActiveHandles(4);
    processor.update(T0, 0);
    EXPECT_EQ(processor.log.count("UvMetrics"), 0u);

    processor.setDebug(true);
    // Fed again because the step before has already used up the first 4.
    processor.uvMetrics().onActiveHandles(4);
    processor.update(T0 + 1, 0);
    clearAll(processor);  // what the dispatcher's composition does
    processor.update(T0 + 2, 0);
    EXPECT_EQ(
        processor.log.count("UvMetrics;NODEJS_UV_LOOP_TOTAL_TIME;NODEJS_UV_LOOP_COUNT;NODEJS_UV_WORK_PROCESSED_LATENCY;"
                            "NODEJS_UV_LOOP_LATENCY;NODEJS_UV_ACTIVEHANDLES"),
        1u);
    // One semicolon per series; a series without a value stands as a bare one.
    EXPECT_EQ(processor.log.count("UvMetrics;;;;;4.000000"), 1u);
    // Counts by substring, so this matches the line ending in 4.000000 as well as the one without
    // values. The header does not match, as a name follows its first semicolon.
    EXPECT_EQ(processor.log.count("UvMetrics;;;;;"), 2u);
    EXPECT_EQ(processor.log.count("GcMetrics;PROCESS_GROUP_INSTANCE_PERFORMANCE_CPU_TIME_SUSPENSION;"), 1u);
}

TEST(NodeMetricsTest, aGroupThatCouldNotPrepareStaysSilentWhileTheOthersReport) {
    // The dispatcher has room for the GC group's six series only.
    TestProcessor processor([](RecordingDispatcher& dispatcher) { dispatcher.limit = 6; });
    // The GC group prepares first and uses up all six places, so the other two are refused at
    // their first series.
    EXPECT_TRUE(processor.gcMetrics().isPrepared());
    EXPECT_FALSE(processor.memMetrics().isPrepared());
    EXPECT_FALSE(processor.uvMetrics().isPrepared());
    // The dispatcher's exception is caught during preparation and its text ends up in the log
    // line.
    EXPECT_EQ(processor.log.count("Could not prepare MemMetrics TimeSeries Objects: no room"), 1u);
    EXPECT_EQ(processor.log.count("Could not prepare UV measurements: no room"), 1u);
    processor.setDebug(true);
    // Feeding a group that has no series must do no harm, and the update below has to skip it.
    processor.uvMetrics().onActiveHandles(1);
    processor.memMetrics().addPeriodicValues(1, 1, 1, {});
    processor.update(T0, 0);
    EXPECT_EQ(processor.log.count("UvMetrics;"), 0u);
    EXPECT_EQ(processor.log.count("MemMetrics;"), 0u);
    // The header and one line of values.
    EXPECT_EQ(processor.log.count("GcMetrics;"), 2u);
    EXPECT_EQ(processor.find(id::JVM_GC_COLLECTION_COUNT)->getAggregate().count, 1u);
}

TEST(NodeMetricsTest, theInternalizerGivesOneAddressPerContents) {
    Node::StringInternalizer intern;
    std::string a = "code_space";
    std::string b = "code_space";
    const char* first = intern(a.c_str());
    // The result is the internalizer's own copy, so it does not depend on the caller's buffer.
    EXPECT_NE(first, a.c_str());
    EXPECT_EQ(intern(b.c_str()), first);
    // Empty text is an ordinary entry with an address of its own.
    const char* empty = intern("");
    EXPECT_STREQ(empty, "");
    EXPECT_NE(intern("map_space"), first);
    // Looked up again after another insertion: addresses handed out earlier must not move as the
    // set grows.
    EXPECT_EQ(intern(""), empty);
    EXPECT_EQ(intern("code_space"), first);
}

TEST(NodeMetricsTest, theMethodKeyIsTheDigestsFirstEightBytesBigEndian) {
    // MD5 of no input: d41d8cd98f00b204 e9800998ecf8427e.
    EXPECT_EQ(Node::computeMethodKey("", "", ""), 0xd41d8cd98f00b204ULL);
    // MD5("abc") = 900150983cd24fb0 ...; the texts are fed in class, method, file order.
    EXPECT_EQ(Node::computeMethodKey("a", "b", "c"), 0x900150983cd24fb0ULL);
    // Names are marked as UTF-8, CCSID 1209; the return type has none, hence 0.
    Node::NodeMethodDescriptor descriptor(7, "C", "m", "f.js");
    EXPECT_EQ(descriptor.getClassName().ccsid(), 1209);
    EXPECT_EQ(descriptor.getReturnType().ccsid(), 0);
}

}  // namespace

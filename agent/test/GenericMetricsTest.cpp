// Generic metrics: the worker's command 5 written and read back (keys,
// strategies, the sample copy rule, bodies that lie about their lengths) and
// the booking of samples into a dispatcher's series by strategy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agent/metrics/ManagedMetricsDispatcher.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "agent/multiprocess/CommandIds.h"
#include "agent/multiprocess/MalformedCommandException.h"
#include "agent/multiprocess/genericmetrics/AddMetric.h"
#include "agent/multiprocess/genericmetrics/Event.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/RecordingWorkerSender.h"

namespace {

using agent::metrics::Dimensions;
using agent::metrics::ManagedMetricsDispatcher;
using agent::metrics::SummarySample;
using agent::metrics::TimeSeriesObjectKey;
using agent::multiprocess::MalformedCommandException;
using agent::multiprocess::genericmetrics::addMetric;
using agent::multiprocess::genericmetrics::deserializeSamples;
using agent::multiprocess::genericmetrics::Event;
using agent::multiprocess::genericmetrics::IMetricsCollector;
using agent::multiprocess::genericmetrics::SampleEntry;

// The last field marks the sample as valid. A default-built SummarySample() stands for the invalid
// one in these tests.
SummarySample sample(std::uint64_t time, double value, double min, double max) {
    return SummarySample{time, value, min, max, true};
}

// One codePage goes to all dimensions of the key. Dimensions::add must accept each pair, or the
// test fails here. An empty name is never passed to setName, so the key stays unnamed.
TimeSeriesObjectKey namedKey(const std::string& name, std::uint64_t entity,
                             const std::vector<std::pair<std::string, std::string>>& dimensions,
                             std::uint16_t codePage = 1209) {
    Dimensions set;
    for (const auto& dimension : dimensions) EXPECT_TRUE(set.add(dimension.first, dimension.second, codePage));
    TimeSeriesObjectKey key(0, entity, set);
    if (!name.empty()) key.setName(name);
    return key;
}

// Sending leaves the event's samples in place, so a test may call this twice on one event and get
// a full body each time. The at(0) throws when nothing was sent.
std::vector<apr_byte_t> bodyOf(Event& event) {
    testsupport::RecordingWorkerSender sender;
    EXPECT_TRUE(event.send(&sender));
    EXPECT_EQ(sender.commandIds, std::vector<std::int32_t>{agent::multiprocess::commandid::GENERIC_METRICS});
    return sender.bodies.at(0);
}

std::vector<SampleEntry> read(const std::vector<apr_byte_t>& body) {
    // The vector starts with a leftover entry, so a reader that appended instead of replacing
    // would give one entry too many, and an empty body would not come back empty.
    std::vector<SampleEntry> entries{SampleEntry{IMetricsCollector::VALUE, TimeSeriesObjectKey(1, 1), SummarySample()}};
    deserializeSamples(body.data(), body.size(), entries);
    return entries;
}

TEST(GenericMetricsEventTest, samplesTravelWithTheirKeysStrategiesAndWidenedBounds) {
    Event event;
    EXPECT_TRUE(event.isEmpty());
    // Dimensions added in one order compare equal to the same set added in another.
    const TimeSeriesObjectKey withDimensions = namedKey("queue.depth", 7, {{"queue", "orders"}, {"host", "h\xc3\xa4"}});
    // The three samples cover the key forms: a name with two dimensions, a bare id pair, and no
    // name with one dimension in another code page.
    event.addSample(IMetricsCollector::VALUE, withDimensions, sample(1000, 5, 1, 9));
    // A value outside [min, max] widens them on the way in.
    event.addSample(IMetricsCollector::DELTA, TimeSeriesObjectKey(4711, 8), sample(2000, 20, 1, 9));
    event.addSample(IMetricsCollector::RATE, namedKey("", 9, {{"k", "v"}}, 367), sample(3000, -4, 1, 9));
    // The default sample is dropped by addSample without an error, so the count below stays at 3.
    event.addSample(IMetricsCollector::VALUE, TimeSeriesObjectKey(1, 1), SummarySample());  // invalid: ignored
    ASSERT_EQ(event.getSamples().size(), 3u);

    // The expected size adds up as 8 for the count, 110 for the named sample, 61 for the bare one
    // and 73 for the last, 252 in all. The text "h\xc3\xa4" counts as 3 because lengths are in
    // bytes, not characters.
    const std::vector<apr_byte_t> body = bodyOf(event);
    // 8 for the count, 61 per sample plus its name, 10 per dimension plus its texts.
    EXPECT_EQ(body.size(), 8u + (61 + 11 + 10 + 5 + 6 + 10 + 4 + 3) + 61 + (61 + 10 + 1 + 1));

    const std::vector<SampleEntry> entries = read(body);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].strategy, IMetricsCollector::VALUE);
    // The dimensions are listed here in the opposite order to the one they were sent in, which
    // must not matter for equality.
    EXPECT_EQ(entries[0].key, namedKey("queue.depth", 7, {{"host", "h\xc3\xa4"}, {"queue", "orders"}}));
    EXPECT_EQ(entries[0].key.getDimensions().find("host")->codePage, 1209);
    EXPECT_EQ(entries[1].strategy, IMetricsCollector::DELTA);
    EXPECT_EQ(entries[1].key, TimeSeriesObjectKey(4711, 8));
    EXPECT_EQ(entries[2].strategy, IMetricsCollector::RATE);
    EXPECT_EQ(entries[2].key.getDimensions().find("k")->codePage, 367);
    // 20 lies above the maximum of 9 and raises it to 20. -4 lies below the minimum of 1 and
    // lowers it to -4. The bound on the other side stays as given.
    const std::vector<SummarySample> expected{sample(1000, 5, 1, 9), sample(2000, 20, 1, 20), sample(3000, -4, -4, 9)};
    for (std::size_t at = 0; at < expected.size(); ++at) {
        EXPECT_TRUE(entries[at].sample.valid);
        EXPECT_EQ(entries[at].sample.toString(), expected[at].toString()) << at;
    }

    // The reader applies the rule as well: a body whose min and max exclude the value.
    std::vector<apr_byte_t> narrowed = bodyOf(event);
    const double bounds[2] = {100, 200};
    // The first sample ends at byte 118 and its last 16 bytes are min and max, so the patch starts
    // at 102. With 100 and 200 written there, the value 5 pulls the minimum down to 5 while the
    // maximum stays 200.
    std::memcpy(&narrowed[8 + 61 + 11 + 10 + 5 + 6 + 10 + 4 + 3 - 16], bounds, sizeof(bounds));
    EXPECT_EQ(read(narrowed)[0].sample.toString(), sample(1000, 5, 5, 200).toString());
}

TEST(GenericMetricsEventTest, anEmptyBodyGivesNoSamples) {
    Event event;
    const std::vector<apr_byte_t> body = bodyOf(event);
    // An event without samples is still sent, as a count of zero in 8 bytes.
    EXPECT_EQ(body, std::vector<apr_byte_t>(8, 0));
    EXPECT_TRUE(read(body).empty());
}

TEST(GenericMetricsEventTest, aBodyThatRunsPastItsLengthIsRefusedWhole) {
    Event event;
    event.addSample(IMetricsCollector::VALUE, namedKey("n", 1, {{"key", "value"}}), sample(1, 2, 2, 2));
    const std::vector<apr_byte_t> body = bodyOf(event);
    std::vector<SampleEntry> entries;
    // Every shorter cut, one byte more, and declared lengths and counts that point past the end.
    for (std::size_t length = 0; length < body.size(); ++length) {
        EXPECT_THROW(deserializeSamples(body.data(), length, entries), MalformedCommandException) << length;
    }
    std::vector<apr_byte_t> longer(body);
    // The reader must end exactly at the last byte; a surplus byte is refused like a missing one.
    longer.push_back(0);
    EXPECT_THROW(deserializeSamples(longer.data(), longer.size(), entries), MalformedCommandException);
    // One overwrite of the good body: width bytes at offset replaced by the low bytes of value,
    // which memcpy takes from the front on a little-endian machine.
    struct Lie {
        std::size_t offset;
        std::size_t width;
        std::uint64_t value;
    };
    // Layout: count 0, strategy 8, ids 9 and 17, name length 25, dimension
    // count 30, key length 38, code page 45, value length 47, sample 56 to 88.
    ASSERT_EQ(body.size(), 88u);
    // Name length 59 reaches from byte 29 exactly to the end at 88, so the name fits but nothing
    // is left for the dimension count. Value length 6 takes one byte of the sample and leaves 31
    // of its 32. The huge values would wrap a bounds check that adds before it compares.
    for (const Lie& lie : {Lie{0, 8, 2}, Lie{0, 8, ~0ull}, Lie{25, 4, 0xffffffffu}, Lie{25, 4, 59},
                           Lie{30, 8, ~0ull >> 1}, Lie{38, 4, 0xffffffffu}, Lie{47, 4, 6}}) {
        std::vector<apr_byte_t> lying(body);
        std::memcpy(&lying[lie.offset], &lie.value, lie.width);
        EXPECT_THROW(deserializeSamples(lying.data(), lying.size(), entries), MalformedCommandException)
            << lie.offset << "=" << lie.value;
    }
}

TEST(GenericMetricsBookingTest, eachStrategyBooksIntoTheOneSeriesOfItsKey) {
    struct Case {
        IMetricsCollector::MetricsSamplingStrategy strategy;
        // Booked after samples of 10 at 1000 ms and 40 at 4000 ms.
        std::uint64_t count;
        double sum;
    };
    // VALUE books both samples, 10 + 40 = 50. DELTA needs a predecessor, so only the second
    // counts, with 40 - 10 = 30. RATE divides that difference by the 3 seconds between the samples
    // and books 10.
    for (const Case& c : {Case{IMetricsCollector::VALUE, 2, 50}, Case{IMetricsCollector::DELTA, 1, 30},
                          Case{IMetricsCollector::RATE, 1, 10}}) {
        ManagedMetricsDispatcher dispatcher("test");
        addMetric(nullptr, dispatcher, c.strategy, namedKey("m", 1, {{"a", "b"}}), sample(1000, 10, 10, 10));
        addMetric(nullptr, dispatcher, c.strategy, namedKey("m", 1, {{"a", "b"}}), sample(4000, 40, 40, 40));
        // An invalid sample must change neither the count nor the sum.
        addMetric(nullptr, dispatcher, c.strategy, namedKey("m", 1, {{"a", "b"}}), SummarySample());
        ASSERT_EQ(dispatcher.getManagedSeriesCount(), 1u);
        // Asking for the key again with SUM returns the series that addMetric created, and it
        // keeps its AVERAGE definition.
        const auto series = dispatcher.addTimeSeriesByKey(namedKey("m", 1, {{"a", "b"}}), agent::metrics::SUM);
        EXPECT_EQ(series->getDefinition().aggregation, agent::metrics::AVERAGE);
        EXPECT_EQ(series->getDefinition().reportInterval, 1);
        EXPECT_EQ(series->getAggregate().count, c.count) << static_cast<int>(c.strategy);
        EXPECT_DOUBLE_EQ(series->getAggregate().sum, c.sum) << static_cast<int>(c.strategy);
    }
}

TEST(GenericMetricsBookingTest, anUnknownStrategyDropsTheSampleAndTheLogSaysSo) {
    testsupport::RecordingLog log;
    ManagedMetricsDispatcher dispatcher("test");
    // Log lines start with the full signature of addMetric, so a change to its parameter types or
    // namespaces has to be repeated in this text.
    const std::string signature =
        "void agent::multiprocess::genericmetrics::addMetric(util::Log*, agent::metrics::IMetricsDispatcher&, "
        "agent::multiprocess::genericmetrics::IMetricsCollector::MetricsSamplingStrategy, const "
        "agent::metrics::TimeSeriesObjectKey&, const MetricsSampleType&): ";
    addMetric(&log, dispatcher, static_cast<IMetricsCollector::MetricsSamplingStrategy>(7), TimeSeriesObjectKey(5, 6),
              sample(1, 2, 2, 2));
    // An unsupported strategy must not leave an empty series behind.
    EXPECT_EQ(dispatcher.getManagedSeriesCount(), 0u);
    EXPECT_EQ(log.count("7:" + signature + "adding sample [strategy=7, sample=" + sample(1, 2, 2, 2).toString() +
                        ", tok=" + TimeSeriesObjectKey(5, 6).toString() + "]"),
              1u)
        << log.joined();
    EXPECT_EQ(log.count("7:" + signature + "sample strategy 7 not supported"), 1u) << log.joined();

    // A log that is off gets nothing.
    testsupport::RecordingLog quiet(util::Log::LOG_NONE);
    // Same dispatcher as above: the series count going from 0 to 1 shows that the sample is booked
    // even when nothing is logged.
    addMetric(&quiet, dispatcher, IMetricsCollector::VALUE, TimeSeriesObjectKey(5, 6), sample(1, 2, 2, 2));
    EXPECT_TRUE(quiet.empty());
    EXPECT_EQ(dispatcher.getManagedSeriesCount(), 1u);
}

}  // namespace

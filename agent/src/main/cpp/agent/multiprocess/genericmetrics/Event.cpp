/*
 * Collects samples on the worker's side and turns them into a command body, and turns such a body
 * back into entries on the receiving side. The writing loop in send and the reading loop in
 * deserializeSamples mirror each other field by field, with no tags or version in between, so
 * order and widths must change in both together. The size constants describe the same layout and
 * have to follow any such change.
 */
#include "agent/multiprocess/genericmetrics/Event.h"

#include <cstdint>
#include <string>
#include <utility>

#include "agent/multiprocess/CommandBodyReader.h"
#include "agent/multiprocess/CommandBodyWriter.h"
#include "agent/multiprocess/CommandIds.h"
#include "agent/multiprocess/IWorkerEventSender.h"
#include "util/Preconditions.h"

namespace agent {
namespace multiprocess {
namespace genericmetrics {

namespace {

// Strategy, two identifiers, name length, dimension count and the four numbers.
constexpr std::size_t SAMPLE_FIXED_BYTES = 1 + 8 + 8 + 4 + 8 + 8 * 4;
// The two text lengths and the code page.
constexpr std::size_t DIMENSION_FIXED_BYTES = 4 + 2 + 4;

// Adds up the bytes send will write, for one reservation up front. One sample named "cpu" with the
// dimension "host" = "a1" takes 8 for the count, 61 fixed, 3 for the name, 10 fixed for the
// dimension, 4 for its key and 2 for its value: 88 bytes.
std::size_t bodyLength(const std::vector<SampleEntry>& samples) {
    std::size_t length = sizeof(std::uint64_t);
    for (const SampleEntry& entry : samples) {
        length += SAMPLE_FIXED_BYTES + entry.key.getName().size();
        for (const metrics::Dimensions::Entry& dimension : entry.key.getDimensions()) {
            length += DIMENSION_FIXED_BYTES + dimension.first.size() + dimension.second.value.size();
        }
    }
    return length;
}

// Goes through SummarySample::assign instead of a plain copy; addSample and deserializeSamples
// both use it, so entries are filled the same way on either side.
MetricsSampleType copied(const MetricsSampleType& sample) {
    MetricsSampleType copy;
    metrics::SummarySample::assign(copy, sample);
    return copy;
}

}  // namespace

bool Event::send(IWorkerEventSender* sender) {
    KESTROVA_ASSERT_TEXT(sender != 0, "sender != 0");
    CommandBodyWriter writer(sender->startCommand(commandid::GENERIC_METRICS));
    writer.reserve(bodyLength(samples_));
    writer.put<std::uint64_t>(samples_.size());
    for (const SampleEntry& entry : samples_) {
        const metrics::TimeSeriesObjectKey& key = entry.key;
        writer.put<std::uint8_t>(entry.strategy);
        // A signed identifier travels as its unsigned bit pattern and is cast back on reading: -1
        // goes out as 64 one bits and comes in as -1.
        writer.put<std::uint64_t>(static_cast<std::uint64_t>(key.getMetricId()));
        writer.put<std::uint64_t>(key.getEntityId());
        writer.text(key.getName().data(), key.getName().size());
        writer.put<std::uint64_t>(key.getDimensions().size());
        for (const metrics::Dimensions::Entry& dimension : key.getDimensions()) {
            writer.text(dimension.first.data(), dimension.first.size());
            writer.put<std::uint16_t>(dimension.second.codePage);
            writer.text(dimension.second.value.data(), dimension.second.value.size());
        }
        // The valid flag isn't sent: addSample lets only valid samples in, so the reader can set
        // it itself.
        writer.put<std::uint64_t>(entry.sample.time);
        writer.put<double>(entry.sample.value);
        writer.put<double>(entry.sample.min);
        writer.put<double>(entry.sample.max);
    }
    return sender->flush();
}

void Event::addSample(MetricsSamplingStrategy strategy, const metrics::TimeSeriesObjectKey& key,
                      const MetricsSampleType& sample) {
    if (!sample.valid) return;
    samples_.push_back(SampleEntry{strategy, key, copied(sample)});
}

// Moves the key instead of copying it, but only after the validity check, so an invalid sample
// leaves the caller's key as it was.
void Event::addSample(MetricsSamplingStrategy strategy, metrics::TimeSeriesObjectKey&& key,
                      const MetricsSampleType& sample) {
    if (!sample.valid) return;
    samples_.push_back(SampleEntry{strategy, std::move(key), copied(sample)});
}

void deserializeSamples(const apr_byte_t* body, std::size_t length, std::vector<SampleEntry>& entries) {
    entries.clear();
    CommandBodyReader reader(body, length);
    // The least size a sample can have, 61 bytes, is handed over with the read, because the count
    // decides right afterwards how much memory is reserved.
    const std::uint64_t count = reader.count<std::uint64_t>(SAMPLE_FIXED_BYTES);
    entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t index = 0; index < count; ++index) {
        // The byte isn't checked against the known strategies here; addMetric drops the sample
        // later if it is none of them.
        const auto strategy = static_cast<IMetricsCollector::MetricsSamplingStrategy>(reader.get<std::uint8_t>());
        const auto metricId = static_cast<std::int64_t>(reader.get<std::uint64_t>());
        const std::uint64_t entityId = reader.get<std::uint64_t>();
        const std::string name = reader.text();
        const std::uint64_t dimensionCount = reader.count<std::uint64_t>(DIMENSION_FIXED_BYTES);
        metrics::Dimensions dimensions;
        for (std::uint64_t dimension = 0; dimension < dimensionCount; ++dimension) {
            const std::string dimensionKey = reader.text();
            const std::uint16_t codePage = reader.get<std::uint16_t>();
            const std::string value = reader.text();
            // A repeated key keeps its first value, as in the worker's key.
            static_cast<void>(dimensions.add(dimensionKey, value, codePage));
        }
        metrics::TimeSeriesObjectKey key(metricId, entityId, dimensions);
        // The constructor gets no name, so an empty one from the body leaves the key as
        // constructed.
        if (!name.empty()) key.setName(name);
        MetricsSampleType sample;
        sample.time = reader.get<std::uint64_t>();
        sample.value = reader.get<double>();
        sample.min = reader.get<double>();
        sample.max = reader.get<double>();
        sample.valid = true;
        entries.push_back(SampleEntry{strategy, std::move(key), copied(sample)});
    }
    reader.expectEnd();
}

}  // namespace genericmetrics
}  // namespace multiprocess
}  // namespace agent

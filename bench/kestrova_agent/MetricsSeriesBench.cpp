// Booking a sample into a time series and looking a series up by key in the
// managed metrics dispatcher (1,000 keys with two dimensions each), against
// the plain form of the same work: a std::map keyed by a string that joins
// metric id, entity and dimensions, holding a count/min/max/sum record.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/metrics/Dimensions.h"
#include "agent/metrics/ManagedMetricsDispatcher.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "agent/metrics/WellKnownDimension.h"

namespace {

using agent::metrics::SummarySample;
using agent::metrics::TimeSeriesObjectKey;

// The lookup benches cycle through this many keys, all inserted before timing starts.
constexpr int KEYS = 1000;

// A count of 0 marks an empty record; min and max mean nothing until the first sample. It has no
// lock, so it serves one thread only.
struct PlainAggregate {
    std::uint32_t count = 0;
    double min = 0;
    double max = 0;
    double sum = 0;
    std::uint64_t lastTime = 0;
};

// The PID value alone makes each key distinct; the NIC value repeats every 8 keys and the metric
// id alternates between two. Index 9 gives metric 50035, PID 1009 and NIC 1.
TimeSeriesObjectKey keyOf(int index) {
    agent::metrics::Dimensions dimensions;
    static_cast<void>(dimensions.addWellKnown(agent::metrics::PID, 1000 + static_cast<std::uint64_t>(index)));
    static_cast<void>(dimensions.addWellKnown(agent::metrics::NIC, static_cast<std::uint64_t>(index % 8)));
    return TimeSeriesObjectKey(50034 + index % 2, 0x1234567890ULL, dimensions);
}

// The benches call this only during setup, so the map lookups are timed with finished strings and
// the cost of joining them stays out of the result.
std::string textOf(const TimeSeriesObjectKey& key) {
    std::string text = std::to_string(key.getMetricId()) + "|" + std::to_string(key.getEntityId());
    for (const auto& entry : key.getDimensions()) text += "|" + entry.first + "=" + entry.second.value;
    return text;
}

// A sample that is not newer than the last one is dropped, except that the first is taken whatever
// its time. Booking 1.5 at time 1 and 2.5 at time 2 gives count 2, min 1.5, max 2.5 and sum 4;
// another sample at time 2 changes nothing.
void plainBook(PlainAggregate& aggregate, std::uint64_t time, double value) {
    if (aggregate.count != 0 && time <= aggregate.lastTime) return;
    aggregate.min = aggregate.count == 0 ? value : std::min(aggregate.min, value);
    aggregate.max = aggregate.count == 0 ? value : std::max(aggregate.max, value);
    aggregate.sum += value;
    ++aggregate.count;
    aggregate.lastTime = time;
}

void BM_AddSample(benchmark::State& state) {
    agent::metrics::ManagedMetricsDispatcher dispatcher("bench::Metrics");
    auto series = dispatcher.addTimeSeriesByKey(keyOf(1), agent::metrics::SUM);
    std::uint64_t time = 0;
    for (auto _ : state) {
        series->addSample(SummarySample::of(++time, 1.5));
        // The mask is zero once every 65,536 samples, so the reset hardly weighs on the time per
        // sample.
        if ((time & 0xFFFF) == 0) series->reset();  // as a composition would
    }
    benchmark::DoNotOptimize(series->getAggregate());
}
BENCHMARK(BM_AddSample);

void BM_StdMapAddSample(benchmark::State& state) {
    std::map<std::string, PlainAggregate> series;
    // Looked up once, outside the loop, so only the booking is timed. The reference stays valid
    // because std::map does not move its elements.
    PlainAggregate& aggregate = series[textOf(keyOf(1))];
    std::uint64_t time = 0;
    for (auto _ : state) {
        plainBook(aggregate, ++time, 1.5);
        // Clears count and lastTime too, so the next sample sets min and max afresh.
        if ((time & 0xFFFF) == 0) aggregate = PlainAggregate();
    }
    benchmark::DoNotOptimize(aggregate);
}
BENCHMARK(BM_StdMapAddSample);

void BM_ManagedLookup(benchmark::State& state) {
    agent::metrics::ManagedMetricsDispatcher dispatcher("bench::Metrics");
    std::vector<TimeSeriesObjectKey> keys;
    for (int i = 0; i < KEYS; ++i) {
        keys.push_back(keyOf(i));
        dispatcher.addTimeSeriesByKey(keys.back(), agent::metrics::SUM);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        // The lookup is the same call that added the series in setup, now with a key that is
        // already present.
        benchmark::DoNotOptimize(dispatcher.addTimeSeriesByKey(keys[next], agent::metrics::SUM).get());
        // Wraps from 999 to 0 with a comparison, which spares the timed loop a division.
        next = next + 1 == keys.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_ManagedLookup);

void BM_StdMapLookup(benchmark::State& state) {
    std::map<std::string, std::shared_ptr<PlainAggregate>> series;
    std::vector<std::string> keys;
    for (int i = 0; i < KEYS; ++i) {
        keys.push_back(textOf(keyOf(i)));
        // Each key gets an entry here, so the unchecked find() in the loop always hits.
        series[keys.back()] = std::make_shared<PlainAggregate>();
    }
    std::size_t next = 0;
    for (auto _ : state) {
        // Handed out shared, as the dispatcher hands out its series.
        const std::shared_ptr<PlainAggregate> found = series.find(keys[next])->second;
        benchmark::DoNotOptimize(found.get());
        next = next + 1 == keys.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_StdMapLookup);

// What a producer does per sampling: find its series, then book.
void BM_ManagedLookupAndAddSample(benchmark::State& state) {
    agent::metrics::ManagedMetricsDispatcher dispatcher("bench::Metrics");
    std::vector<TimeSeriesObjectKey> keys;
    for (int i = 0; i < KEYS; ++i) {
        keys.push_back(keyOf(i));
        dispatcher.addTimeSeriesByKey(keys.back(), agent::metrics::SUM)->setOverdueLimit(0);
    }
    std::size_t next = 0;
    std::uint64_t time = 0;
    for (auto _ : state) {
        // One clock runs across all series, so each sees rising times: the first is booked at 1,
        // 1001, 2001 and so on.
        dispatcher.addTimeSeriesByKey(keys[next], agent::metrics::SUM)->addSample(SummarySample::of(++time, 1.5));
        next = next + 1 == keys.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_ManagedLookupAndAddSample);

void BM_StdMapLookupAndAddSample(benchmark::State& state) {
    std::map<std::string, PlainAggregate> series;
    std::vector<std::string> keys;
    for (int i = 0; i < KEYS; ++i) {
        keys.push_back(textOf(keyOf(i)));
        // operator[] inserts an empty record, whose count of 0 lets the first booking set min and
        // max.
        series[keys.back()];
    }
    std::size_t next = 0;
    std::uint64_t time = 0;
    for (auto _ : state) {
        // The same clock as in the managed bench: a series comes round with a time 1000 higher, so
        // plainBook never drops the sample as stale.
        plainBook(series.find(keys[next])->second, ++time, 1.5);
        next = next + 1 == keys.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_StdMapLookupAndAddSample);

}  // namespace

BENCHMARK_MAIN();

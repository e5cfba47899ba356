// One sample through a kept self-monitoring statistic (its spin lock, min,
// max, sum, count, last), at 1 and 8 threads on one statistic, against the
// least such a counter could cost: one relaxed atomic add.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "agent/module/SelfMonitoring.h"

namespace {

agent::module::SelfMonitoring& registry() {
    static agent::module::SelfMonitoring selfMonitoring;
    return selfMonitoring;
}

void BM_keptStatisticSample(benchmark::State& state) {
    util::UnsignedSelfMonitoringValue& value = registry().getValue("bench.samples");
    std::uint64_t sample = 0;
    for (auto _ : state) value.addSample(++sample & 1023);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_keptStatisticSample)->Threads(1)->Threads(8)->UseRealTime();

std::atomic<std::uint64_t> counter{0};

void BM_atomicAdd(benchmark::State& state) {
    std::uint64_t sample = 0;
    for (auto _ : state) counter.fetch_add(++sample & 1023, std::memory_order_relaxed);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_atomicAdd)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

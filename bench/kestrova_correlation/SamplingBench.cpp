// Root-path sampling from 1 and 8 threads: the exponent sampler's decision
// against one shared atomic add, and the sampling controller's entry look-up
// (count, key statistics, entry) against counting the key in a
// std::unordered_map under a mutex.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "BenchEngine.h"
#include "correlation/sampling/ExponentSampler.h"
#include "correlation/sampling/SamplingController.h"

namespace {

const uint64_t KEYS = 1000;

// The engine supplies the controller's settings (burst checking on).
correlationbench::BenchEngine& sharedEngine() {
    static correlationbench::BenchEngine engine(new correlationbench::NoClock());
    return engine;
}

void BM_ShouldSample(benchmark::State& state) {
    static correlation::ExponentSampler sampler(3);
    for (auto _ : state) benchmark::DoNotOptimize(sampler.shouldSample());
}
BENCHMARK(BM_ShouldSample)->Threads(1)->Threads(8)->UseRealTime();

void BM_AtomicAdd(benchmark::State& state) {
    static std::atomic<uint64_t> counter{0};
    for (auto _ : state) benchmark::DoNotOptimize(counter.fetch_add(1));
}
BENCHMARK(BM_AtomicAdd)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetEntry(benchmark::State& state) {
    correlationbench::BenchEngine& engine = sharedEngine();
    correlation::SamplingController& controller = engine.engine->getSamplingController();
    if (state.thread_index() == 0) controller.restart(nullptr);
    uint64_t key = static_cast<uint64_t>(state.thread_index()) * 7;
    for (auto _ : state) {
        key = key + 1 == KEYS ? 1 : key + 1;
        benchmark::DoNotOptimize(controller.getEntry(*engine.engine, key, 0, nullptr));
    }
}
BENCHMARK(BM_GetEntry)->Threads(1)->Threads(8)->UseRealTime();

void BM_UnorderedMapCount(benchmark::State& state) {
    static std::mutex lock;
    static std::unordered_map<uint64_t, uint64_t> counts;
    uint64_t key = static_cast<uint64_t>(state.thread_index()) * 7;
    for (auto _ : state) {
        key = key + 1 == KEYS ? 1 : key + 1;
        std::lock_guard<std::mutex> guard(lock);
        benchmark::DoNotOptimize(++counts[key]);
    }
}
BENCHMARK(BM_UnorderedMapCount)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

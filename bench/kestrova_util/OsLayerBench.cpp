// The OS layer's hot paths against their plain baselines: ticks of the chosen
// timer against vDSO clock_gettime, a cache hit against a bare shared mutex
// read, a thread scope update against an atomic add.
#include <benchmark/benchmark.h>

#include <time.h>
#include <atomic>
#include <shared_mutex>

#include <apr_general.h>
#include <boost/make_shared.hpp>

#include "util/FlagRegistry.h"
#include "util/OsApi.h"
#include "util/TimeProvider.h"
#include "util/consumption/Handler.h"
#include "util/consumption/ThreadScope.h"
#include "util/osapi/ICpu.h"

namespace {

util::TimeProvider& provider(uint32_t modes) {
    static bool started = (apr_initialize(), true);
    (void)started;
    static util::TimeProvider posix(nullptr, nullptr);
    static util::TimeProvider standard(nullptr, nullptr);
    // The standard timer reports false by design; either way the provider
    // gives times, which is all the benchmark reads.
    static bool initialised = (static_cast<void>(posix.initialize(util::TimeProvider::TIMER_POSIX, -1, 0)),
                               static_cast<void>(standard.initialize(util::TimeProvider::TIMER_STANDARD, -1, 0)), true);
    (void)initialised;
    return modes == util::TimeProvider::TIMER_POSIX ? posix : standard;
}

void BM_ClockGettimeMonotonic(benchmark::State& state) {
    struct timespec now;
    for (auto _ : state) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_ClockGettimeMonotonic);

void BM_GetTicksPosix(benchmark::State& state) {
    util::TimeProvider& clock = provider(util::TimeProvider::TIMER_POSIX);
    for (auto _ : state) benchmark::DoNotOptimize(clock.getTicks());
}
BENCHMARK(BM_GetTicksPosix);

void BM_GetTicksStandard(benchmark::State& state) {
    util::TimeProvider& clock = provider(util::TimeProvider::TIMER_STANDARD);
    for (auto _ : state) benchmark::DoNotOptimize(clock.getTicks());
}
BENCHMARK(BM_GetTicksStandard);

void BM_GetTimeNanos(benchmark::State& state) {
    util::TimeProvider& clock = provider(util::TimeProvider::TIMER_POSIX);
    for (auto _ : state) benchmark::DoNotOptimize(clock.getTimeNanos());
}
BENCHMARK(BM_GetTimeNanos);

void BM_SharedMutexReadCopy(benchmark::State& state) {
    // One mutex and one record for all threads, as the cache shares them: the
    // reader count's cache line moves between the cores as it does there.
    static std::shared_mutex mutex;
    static util::osapi::CoreCountInfo data = [] {
        util::osapi::CoreCountInfo first;
        first.logical[0] = 8;
        return first;
    }();
    util::osapi::CoreCountInfo out;
    for (auto _ : state) {
        mutex.lock_shared();
        out = data;
        mutex.unlock_shared();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SharedMutexReadCopy)->ThreadRange(1, 4);

void BM_CacheHitCoreCounts(benchmark::State& state) {
    static boost::shared_ptr<util::OsApi> api = util::OsApi::create();
    util::osapi::CoreCountInfo out;
    if (!api->getCpu()->getCoreCountData(out).isSuccess()) state.SkipWithError("no core counts");
    for (auto _ : state) {
        benchmark::DoNotOptimize(api->getCpu()->getCoreCountData(out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CacheHitCoreCounts)->ThreadRange(1, 4);

void BM_AtomicAdd(benchmark::State& state) {
    static std::atomic<int32_t> counter{0};
    for (auto _ : state) counter.fetch_add(1, std::memory_order_relaxed);
}
BENCHMARK(BM_AtomicAdd);

void BM_ThreadScopeUpdate(benchmark::State& state) {
    static util::FlagRegistry flags;
    flags.setIntFlag("selfMonitoringConsumptionLevel", static_cast<int32_t>(state.range(0)), false);
    static boost::shared_ptr<util::consumption::Handler> handler = boost::make_shared<util::consumption::Handler>(
        &provider(util::TimeProvider::TIMER_POSIX), &flags, util::OsApi::create());
    util::consumption::ThreadScope* scope = nullptr;
    util::consumption::ThreadScope::create(scope, handler, "benchmark");
    for (auto _ : state) util::consumption::ThreadScope::update(scope);
    util::consumption::ThreadScope::finish(scope);
}
BENCHMARK(BM_ThreadScopeUpdate)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();

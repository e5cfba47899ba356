// The cost of one process measurement and one system refresh (CPU part and
// all parts) in microseconds, against reading /proc/stat and /proc/self/stat
// directly, the least any measurement must do.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "osmetrics/ProcessMetricsProvider.h"
#include "osmetrics/SystemMetricsProvider.h"

namespace {

void readFileBaseline(benchmark::State& state, const char* path) {
    char line[1024];
    for (auto _ : state) {
        // The file is opened anew each time because the kernel generates the text of /proc files
        // on demand; a kept stream would go on from its old position.
        FILE* file = std::fopen(path, "r");
        // Takes the first line, at most 1023 characters, and parses nothing, so this is a lower
        // bound.
        benchmark::DoNotOptimize(std::fgets(line, sizeof line, file));
        std::fclose(file);
    }
}

void BM_ReadProcStatDirectly(benchmark::State& state) { readFileBaseline(state, "/proc/stat"); }
void BM_ReadProcSelfStatDirectly(benchmark::State& state) { readFileBaseline(state, "/proc/self/stat"); }

void BM_ProcessMeasure(benchmark::State& state) {
    // Built once, so the loop times measurements on a provider that already exists, not its setup.
    osmetrics::ProcessMetricsProvider provider(nullptr, {}, nullptr, "ProcessMetricsProvider");
    for (auto _ : state) benchmark::DoNotOptimize(provider.measure());
}

void BM_SystemRefreshCpuOnly(benchmark::State& state) {
    osmetrics::SystemMetricsProvider provider(nullptr, {}, nullptr, "SystemMetricsProvider");
    for (auto _ : state) {
        // Read this against the refreshAll benchmark below: the difference is the cost of the
        // parts left out here.
        benchmark::DoNotOptimize(provider.refresh(osmetrics::system_metric::LINUX_MASK, false, false, false));
    }
}

void BM_SystemRefreshAll(benchmark::State& state) {
    osmetrics::SystemMetricsProvider provider(nullptr, {}, nullptr, "SystemMetricsProvider");
    for (auto _ : state) benchmark::DoNotOptimize(provider.refreshAll());
}

}  // namespace

// One unit for all five, so that the direct reads and the providers can be compared row by row.
BENCHMARK(BM_ReadProcStatDirectly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadProcSelfStatDirectly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessMeasure)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SystemRefreshCpuOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SystemRefreshAll)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

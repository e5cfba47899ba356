// Cost of a log call that the threshold suppresses (the common case on hot
// paths), against one that formats into a buffer and discards the text.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "testsupport/DiscardingLog.h"
#include "util/Log.h"

namespace {

void BM_SuppressedLogf(benchmark::State& state) {
    testsupport::DiscardingLog log(util::Log::LOG_INFO);
    util::Log* pointer = &log;
    benchmark::DoNotOptimize(pointer);
    int value = 42;
    for (auto _ : state) {
        KESTROVA_LOGF(pointer, util::Log::LOG_FINE, "value %d of %s", value, "path");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SuppressedLogf);

void BM_NullLogf(benchmark::State& state) {
    util::Log* pointer = nullptr;
    benchmark::DoNotOptimize(pointer);
    for (auto _ : state) {
        KESTROVA_LOGF(pointer, util::Log::LOG_SEVERE, "value %d", 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NullLogf);

void BM_FormattedLogf(benchmark::State& state) {
    testsupport::DiscardingLog log(util::Log::LOG_FINEST);
    util::Log* pointer = &log;
    benchmark::DoNotOptimize(pointer);
    int value = 42;
    for (auto _ : state) {
        KESTROVA_LOGF(pointer, util::Log::LOG_FINE, "value %d of %s", value, "path");
    }
}
BENCHMARK(BM_FormattedLogf);

}  // namespace

BENCHMARK_MAIN();

// Cost of a log call that the threshold suppresses (the common case on hot
// paths), against one that formats into a buffer and discards the text.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "util/Log.h"

namespace {

class DiscardingLog : public util::Log {
public:
    explicit DiscardingLog(int threshold) : util::Log(threshold) {}
    void log(int, const char* text) override { benchmark::DoNotOptimize(text); }
    void vlog(int level, const char* format, va_list arguments) override {
        char buffer[256];
        vsnprintf(buffer, sizeof buffer, format, arguments);
        log(level, buffer);
    }
};

void BM_SuppressedLogf(benchmark::State& state) {
    DiscardingLog log(util::Log::LOG_INFO);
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
    DiscardingLog log(util::Log::LOG_FINEST);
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

// Path::normalize on long paths against a plain copy of the same bytes (the
// baseline: normalising has to read and write each byte at least once). The
// inputs are the costly shapes: many "a/.." pairs, a deep path climbed back
// with "..", and a long path without dots.
#include <benchmark/benchmark.h>

#include <string>

#include "util/Path.h"

namespace {

std::string makePath(int kind, size_t size) {
    std::string path;
    switch (kind) {
        case 0:
            while (path.size() < size) path += "a/../";
            break;
        case 1:
            while (path.size() < size / 2) path += "ab/";
            while (path.size() < size) path += "../";
            break;
        default:
            while (path.size() < size) path += "segment/";
            break;
    }
    return path;
}

void normalizePath(benchmark::State& state, int kind) {
    const std::string path = makePath(kind, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::string normalized = util::Path::normalize(path);
        benchmark::DoNotOptimize(normalized.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(path.size()));
}

void BM_normalizeParentPairs(benchmark::State& state) { normalizePath(state, 0); }
void BM_normalizeDeepClimb(benchmark::State& state) { normalizePath(state, 1); }
void BM_normalizePlain(benchmark::State& state) { normalizePath(state, 2); }

void BM_copyPath(benchmark::State& state) {
    const std::string path = makePath(2, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::string copy(path);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(path.size()));
}

}  // namespace

BENCHMARK(BM_normalizeParentPairs)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_normalizeDeepClimb)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_normalizePlain)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_copyPath)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

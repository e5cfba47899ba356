// The legacy string's copies (one atomic increment) and appends against
// std::string, the baseline.
#include <benchmark/benchmark.h>

#include <string>

#include "util/String.h"

namespace {

// At 59 characters the text is too long for the inline buffer of the common std::string
// implementations, so the baseline copy pays for a heap allocation.
const char* const text = "a configuration value of some typical length, copied around";

void legacyStringCopy(benchmark::State& state) {
    util::String original(text);
    for (auto _ : state) {
        util::String copy(original);
        // Handing the pointer to the library keeps the compiler from dropping a copy that nothing
        // else uses.
        benchmark::DoNotOptimize(copy.c_str());
    }
}
BENCHMARK(legacyStringCopy);

void stdStringCopy(benchmark::State& state) {
    std::string original(text);
    for (auto _ : state) {
        std::string copy(original);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(stdStringCopy);

void legacyStringAppend(benchmark::State& state) {
    for (auto _ : state) {
        util::String built;
        // 64 appends of 10 characters end at 640; each iteration starts from an empty string, so
        // the growth of the buffer is timed too.
        for (int i = 0; i < 64; ++i) built.append("0123456789", 10);
        benchmark::DoNotOptimize(built.c_str());
    }
}
BENCHMARK(legacyStringAppend);

void stdStringAppend(benchmark::State& state) {
    for (auto _ : state) {
        std::string built;
        for (int i = 0; i < 64; ++i) built.append("0123456789", 10);
        benchmark::DoNotOptimize(built.data());
    }
}
BENCHMARK(stdStringAppend);

}  // namespace

BENCHMARK_MAIN();

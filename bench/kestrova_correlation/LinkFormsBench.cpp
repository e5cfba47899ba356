// Parsing and writing the string and byte forms of trace links of versions 2,
// 3 and 4 (with a custom tag), as a received call's start and an outgoing
// call's header see them. Each reports the heap allocations per iteration
// (a counting operator new).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "CountingNew.h"
#include "correlation/Link.h"
#include "util/HashableString.h"

using benchsupport::allocations;

namespace {

// Each benchmark takes one of three sample texts by its range argument and turns it into a link
// with parse(), either inside the timed loop or once as preparation. The allocation counter is
// read just before the loop and again in reportAllocations(), so preparation stays out of the
// count. Both the text parser and the byte parser get the same tenant and cluster.
constexpr int32_t kTenant = 5;
constexpr int32_t kCluster = 4;

// range(0) indexes this array unchecked, so its order and the DenseRange(0, 2) calls below have to
// change together.
const char* const kTexts[] = {
    "FW2;4;2;3;1;6;5",
    "FW3;4;2;3;1;6;5;7",
    "FW4;4;2;3;1;6;5;7;03a8;1h014142",
};

// The raw pointer from fromString goes straight into a unique_ptr, so in ParseText each link is
// also destroyed within the timed iteration.
std::unique_ptr<correlation::Link> parse(const char* text) {
    correlation::LinkTextInput input;
    input.link = text;
    return std::unique_ptr<correlation::Link>(correlation::Link::fromString(false, kTenant, kCluster, input));
}

void reportAllocations(benchmark::State& state, uint64_t before) {
    // Call it after the loop, when iterations() is final: 300 allocations in 100 iterations give
    // 3.
    state.counters["allocs/op"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}

void ParseText(benchmark::State& state) {
    const char* text = kTexts[state.range(0)];
    const uint64_t before = allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(parse(text));
    reportAllocations(state, before);
}

void FormatText(benchmark::State& state) {
    const std::unique_ptr<correlation::Link> link = parse(kTexts[state.range(0)]);
    // Built before the counter is read and reused by every iteration, so its construction is not
    // counted.
    util::HashableString out("", 0);
    const uint64_t before = allocations.load();
    for (auto _ : state) {
        link->toString(out);
        benchmark::DoNotOptimize(out.data());
    }
    reportAllocations(state, before);
}

void ParseBytes(benchmark::State& state) {
    const std::unique_ptr<correlation::Link> link = parse(kTexts[state.range(0)]);
    int32_t length = 0;
    // toBlob sets length and leaves the array to the caller; this one blob feeds every iteration.
    const std::unique_ptr<uint8_t[]> bytes(link->toBlob(length));
    const uint64_t before = allocations.load();
    for (auto _ : state) {
        std::unique_ptr<correlation::Link> parsed(
            correlation::Link::fromBlob(false, kTenant, kCluster, bytes.get(), length));
        benchmark::DoNotOptimize(parsed.get());
    }
    reportAllocations(state, before);
}

void FormatBytes(benchmark::State& state) {
    const std::unique_ptr<correlation::Link> link = parse(kTexts[state.range(0)]);
    const uint64_t before = allocations.load();
    for (auto _ : state) {
        int32_t length = 0;
        std::unique_ptr<uint8_t[]> bytes(link->toBlob(length));
        benchmark::DoNotOptimize(bytes.get());
    }
    reportAllocations(state, before);
}

// range(0): 0 version 2, 1 version 3, 2 version 4 with a custom tag.
BENCHMARK(ParseText)->DenseRange(0, 2);
BENCHMARK(FormatText)->DenseRange(0, 2);
BENCHMARK(ParseBytes)->DenseRange(0, 2);
BENCHMARK(FormatBytes)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();

// Whole-buffer gzip against the gzip tool at level 6 on the same text (the
// tool's time includes starting the process and the pipe).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Gzip.h"
#include "testsupport/ScratchDirectory.h"

namespace {

// Measures gzip compression and decompression in memory, and a run of the gzip command over the
// same kind of text. The text is drawn from a few words with a fixed seed, so equal sizes give
// identical input to each benchmark. Both compressing benchmarks also report the compressed size
// as a fraction of the input.
std::string sample(std::size_t size) {
    std::mt19937 random(5);
    static const char* words[] = {"request ", "trace ", "GET /api/v1/items ", "200 ", "node ", "0x1f2e ", "\n"};
    std::string text;
    while (text.size() < size) text += words[random() % 7];
    // The last word may overshoot; the cut makes the length exact, so the byte rates computed from
    // range(0) match the input.
    text.resize(size);
    return text;
}

void GzipCompress(benchmark::State& state) {
    const std::string input = sample(static_cast<std::size_t>(state.range(0)));
    std::size_t compressed = 0;
    for (auto _ : state) compressed = Gzip::compress(input, Gzip::GZIP).size();
    // The rate counts uncompressed bytes, which keeps it comparable with the tool and with
    // decompression.
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(input.size());
}

void GzipDecompress(benchmark::State& state) {
    const std::string input = sample(static_cast<std::size_t>(state.range(0)));
    // Compressed once, outside the loop, so only decompression is timed.
    const std::vector<char> compressed = Gzip::compress(input, Gzip::GZIP);
    for (auto _ : state) benchmark::DoNotOptimize(Gzip::decompress(compressed, Gzip::GZIP, input.size()).size());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void GzipToolLevel6(benchmark::State& state) {
    const std::string input = sample(static_cast<std::size_t>(state.range(0)));
    const testsupport::ScratchDirectory directory("kestrova-gzip-bench");
    // The input file is written before the loop, so the timed part only reads it.
    const std::string command = "gzip -6 -c < " + directory.write("sample", input);
    std::size_t compressed = 0;
    for (auto _ : state) {
        FILE* child = popen(command.c_str(), "r");
        char buffer[65536];
        std::size_t n;
        // Reset for each run, because the reads below add up; otherwise the ratio would grow with
        // the number of iterations.
        compressed = 0;
        while ((n = fread(buffer, 1, sizeof buffer, child)) > 0) compressed += n;
        // pclose waits for the child to exit, so each iteration covers the process from start to
        // end. The output has been read to its end by then, so the child is not left blocked on a
        // full pipe.
        pclose(child);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(input.size());
}

}  // namespace

BENCHMARK(GzipCompress)->Arg(64 << 10)->Arg(4 << 20)->UseRealTime();
// Wall time: the work happens in the child process.
BENCHMARK(GzipToolLevel6)->Arg(64 << 10)->Arg(4 << 20)->UseRealTime();
BENCHMARK(GzipDecompress)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK_MAIN();

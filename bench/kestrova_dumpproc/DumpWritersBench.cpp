// Throughput of the core-copy writers on 1 GiB of mostly-zero and of random
// data (KESTROVA_BENCH_DUMP_MIB changes the size) against the baselines
// `cp --sparse=always` and `gzip -1`, and the cost of one program-log line.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/GZFileWriter.h"
#include "dumpproc/base/SparseFileWriter.h"
#include "testsupport/ScratchDirectory.h"

namespace {

// The writer benchmarks read an input file block by block and pass it to a writer object in
// copyThrough(), while the baselines run cp or gzip on the same file through the shell. input()
// generates the mostly-zero and the random file on first use and keeps them for later benchmarks.
// All four write to the same output path, so they rely on running one after another. The log
// benchmark stands apart and times single lines.
const size_t BLOCK = 4096;

const std::string& directory() {
    static const testsupport::ScratchDirectory scratch("kestrova-bench-dump");
    return scratch.path();
}

uint64_t totalBytes() {
    const char* mib = std::getenv("KESTROVA_BENCH_DUMP_MIB");
    // The variable is in MiB and the shift turns it into bytes: 1024 becomes 1073741824. Text that
    // is not a number counts as 0 and gives an empty input.
    return (mib != nullptr ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
}

// The input file: one random page in sixteen (mostly zero) or all random.
const std::string& input(bool mostlyZero) {
    static std::string paths[2];
    std::string& path = paths[mostlyZero ? 1 : 0];
    if (!path.empty()) return path;
    path = directory() + (mostlyZero ? "/zero.in" : "/random.in");
    FILE* file = std::fopen(path.c_str(), "wb");
    std::mt19937_64 random(42);
    // The block is filled as 512 words of 8 bytes, so BLOCK has to remain a multiple of 8.
    std::vector<uint64_t> block(BLOCK / 8);
    // The default size makes 262144 pages, of which 16384 hold random data in the mostly-zero
    // file.
    for (uint64_t page = 0; page < totalBytes() / BLOCK; ++page) {
        bool data = !mostlyZero || page % 16 == 0;
        for (uint64_t& word : block) word = data ? random() : 0;
        std::fwrite(block.data(), 1, BLOCK, file);
    }
    std::fclose(file);
    return path;
}

// Writer is the type of the factory, not of the writer: makeWriter takes the output path and
// returns an owning pointer to a new writer.
template <class Writer>
void copyThrough(benchmark::State& state, bool mostlyZero, Writer makeWriter) {
    const std::string& in = input(mostlyZero);
    std::string out = directory() + "/out";
    std::vector<char> block(BLOCK);
    for (auto _ : state) {
        FILE* file = std::fopen(in.c_str(), "rb");
        {
            // The inner scope destroys the writer before the iteration ends, so work done in its
            // destructor is timed and the next iteration starts with a new one. The read loop
            // stops at the first short block; the input is a whole number of blocks, so no tail is
            // lost.
            auto writer = makeWriter(out);
            while (std::fread(block.data(), 1, BLOCK, file) == BLOCK) writer->write(block.data(), BLOCK);
        }
        std::fclose(file);
    }
    // Counts input bytes, so the compressing writer's rate refers to uncompressed data.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes()));
    ::unlink(out.c_str());
}

void command(benchmark::State& state, bool mostlyZero, const char* program) {
    const std::string& in = input(mostlyZero);
    // Puts the input before the output, which suits cp. gzip writes to standard output instead and
    // therefore has its own function below.
    std::string line = std::string(program) + " " + in + " " + directory() + "/out";
    for (auto _ : state) {
        if (std::system(line.c_str()) != 0) state.SkipWithError(line.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes()));
    ::unlink((directory() + "/out").c_str());
}

void sparseWriter(benchmark::State& state) {
    copyThrough(state, state.range(0) != 0,
                [](const std::string& out) { return std::make_unique<dumpproc::SparseFileWriter>(out); });
}
void gzipWriter(benchmark::State& state) {
    // In zlib's mode notation the trailing 1 selects compression level 1, the level of the gzip -1
    // baseline.
    copyThrough(state, state.range(0) != 0,
                [](const std::string& out) { return std::make_unique<dumpproc::GZFileWriter>(out, "wb1"); });
}
void cpSparseAlways(benchmark::State& state) { command(state, state.range(0) != 0, "cp --sparse=always"); }
void gzipLevel1(benchmark::State& state) {
    const std::string& in = input(state.range(0) != 0);
    std::string line = "gzip -1 -c " + in + " > " + directory() + "/out";
    for (auto _ : state) {
        if (std::system(line.c_str()) != 0) state.SkipWithError("gzip failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes()));
}

// range(0): 1 mostly zero, 0 random.
BENCHMARK(sparseWriter)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(cpSparseAlways)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(gzipWriter)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(gzipLevel1)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void programLogLine(benchmark::State& state) {
    // Opened once ahead of the loop, so the iterations do not include this call.
    dumpproc::dumpproc_openLog(directory().c_str());
    // Incremented for each message so that the lines differ; its type has to match the %ld in the
    // format.
    long line = 0;
    for (auto _ : state) {
        dumpproc::dumpproc_logVersionOnce();
        (void)dumpproc::dumpproc_log(dumpproc::LOG_INFO, dumpproc::COMPONENT_GENERAL,
                                     "dump of pid %i: %ld bytes written", 4242, ++line);
    }
    ::unlink((directory() + "/vemordumpproc.log").c_str());
}
BENCHMARK(programLogLine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

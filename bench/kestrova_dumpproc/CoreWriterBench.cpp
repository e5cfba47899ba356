// The core writer on kernel-layout cores of 64 MiB, 512 MiB and 2 GiB (one
// random page in sixteen, the rest zero; KESTROVA_BENCH_CORE_MAX_MIB caps the
// sizes): forward only, own copy, reduced own copy, against `cat core > file`.
// Goal: the reduced copy of a 2 GiB process beats `cat`.
#include <benchmark/benchmark.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dumpproc/capture/CoreWriter.h"
#include "testsupport/ScratchDirectory.h"

namespace {

// Each benchmark reads a synthetic core of the requested size and reports its speed against that
// size. core() generates a file on first use and later benchmarks of the same size reuse it.
// writeCore() translates its mode into the target directory, the forward flag and the size
// estimate of one writer call, while catBaseline() has the shell copy the same file. Inputs and
// outputs share one scratch directory.
const std::string& directory() {
    static const testsupport::ScratchDirectory scratch("kestrova-bench-core");
    return scratch.path();
}

// A core of the given size: small stack-like segments and one large heap.
const std::string& core(uint64_t mib) {
    // One slot per registered size. Any size other than 64 or 512 lands in the third, so a further
    // size needs a slot of its own.
    static std::string paths[3];
    std::string& path = paths[mib == 64 ? 0 : mib == 512 ? 1 : 2];
    if (!path.empty()) return path;
    path = directory() + "/core." + std::to_string(mib);
    // What the four small segments of 128 KiB leave over, so that all five add up to mib: for 64
    // MiB this one is 63.5 MiB.
    const uint64_t large = (mib << 20) - 4 * 0x20000;
    std::vector<uint64_t> sizes = {0x20000, 0x20000, large, 0x20000, 0x20000};
    FILE* out = std::fopen(path.c_str(), "wb");
    Elf64_Ehdr header = {};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_type = ET_CORE;
    header.e_phoff = 64;
    header.e_ehsize = 64;
    header.e_phentsize = 56;
    // Five load segments plus the note segment make 6 program headers.
    header.e_phnum = static_cast<Elf64_Half>(sizes.size() + 1);
    std::fwrite(&header, sizeof header, 1, out);
    Elf64_Phdr note = {};
    note.p_type = PT_NOTE;
    // The note follows the header table: 64 + 56 * 6 = 400. Its 64 bytes fall into the zero
    // padding before offset 4096.
    note.p_offset = 64 + 56 * header.e_phnum;
    note.p_filesz = 64;
    std::fwrite(&note, sizeof note, 1, out);
    // Segment data starts on a page boundary. After the loop offset holds the full file length,
    // 4096 bytes more than the segment sizes together.
    uint64_t offset = 4096;
    for (uint64_t size : sizes) {
        Elf64_Phdr load = {};
        load.p_type = PT_LOAD;
        load.p_offset = offset;
        load.p_filesz = size;
        load.p_memsz = size;
        std::fwrite(&load, sizeof load, 1, out);
        offset += size;
    }
    std::vector<char> page(4096, 0);
    // The page buffer is still all zero here. The headers end at 400, so 3696 bytes of padding
    // bring the file position to 4096.
    std::fwrite(page.data(), 1, 4096 - static_cast<size_t>(64 + 56 * header.e_phnum), out);
    // The fixed seed gives the same page contents in every run.
    std::mt19937_64 random(7);
    for (uint64_t at = 4096, index = 0; at < offset; at += 4096, ++index) {
        if (index % 16 == 0) {
            for (size_t word = 0; word < 4096; word += 8) {
                uint64_t value = random();
                std::memcpy(&page[word], &value, 8);
            }
            std::fwrite(page.data(), 1, 4096, out);
        } else {
            // Skipping instead of writing leaves a hole that reads back as zeros, so the input
            // takes up little disk space.
            std::fseek(out, 4096, SEEK_CUR);
        }
    }
    // Closing flushes the buffered data before the length is set. The truncate is needed because
    // the last page is a skipped one (index 16383 for 64 MiB, 16383 % 16 = 15), and a seek alone
    // does not extend a file.
    std::fclose(out);
    ::truncate(path.c_str(), static_cast<off_t>(offset));
    return path;
}

uint64_t maxMib() {
    const char* mib = std::getenv("KESTROVA_BENCH_CORE_MAX_MIB");
    return mib != nullptr ? std::strtoull(mib, nullptr, 10) : 2048;
}

enum Mode { FORWARD_ONLY, OWN_COPY, REDUCED };

void writeCore(benchmark::State& state, Mode mode) {
    const uint64_t mib = static_cast<uint64_t>(state.range(0));
    if (mib > maxMib()) {
        // Returns before core() is called, so a size above the cap is never generated.
        state.SkipWithError("above KESTROVA_BENCH_CORE_MAX_MIB");
        return;
    }
    const std::string& input = core(mib);
    // Holds a single line, the path of the file "earlier" in the scratch directory, which the loop
    // removes after each write.
    const std::string pattern = directory() + "/pattern";
    FILE* out = std::fopen(pattern.c_str(), "w");
    std::fprintf(out, "%s/earlier\n", directory().c_str());
    std::fclose(out);
    ::chmod(pattern.c_str(), 0644);
    dumpproc::DumpSizeEstimate estimate;
    // Only REDUCED gives non-zero estimates: 8 MiB of stack and a reduced size of 1.5 GiB, which
    // of the three inputs only the 2 GiB one exceeds.
    estimate.estimatedStackSize = mode == REDUCED ? 0x800000 : 0;
    estimate.reducedCoreSize = mode == REDUCED ? 0x60000000 : 0;
    for (auto _ : state) {
        // Opened anew in each iteration so that the writer starts reading at offset 0.
        int fd = ::open(input.c_str(), O_RDONLY);
        bool ok = dumpproc::dumpproc_writeCoreStream(pattern, fd, "bench", ::getpid(),
                                                     mode == FORWARD_ONLY ? "" : directory(), mode == FORWARD_ONLY, {},
                                                     -1, nullptr, estimate);
        ::close(fd);
        benchmark::DoNotOptimize(ok);
        // Deleting the outputs of a large core takes time of its own, so it happens with the clock
        // stopped. The copy's name is built from the "bench" and process id passed above.
        state.PauseTiming();
        ::unlink((directory() + "/earlier").c_str());
        ::unlink((directory() + "/bench_" + std::to_string(::getpid()) + ".core").c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mib << 20)));
}

void catBaseline(benchmark::State& state) {
    const uint64_t mib = static_cast<uint64_t>(state.range(0));
    if (mib > maxMib()) {
        state.SkipWithError("above KESTROVA_BENCH_CORE_MAX_MIB");
        return;
    }
    // Calling core() here generates the input before the timed loop starts.
    const std::string command = "cat " + core(mib) + " > " + directory() + "/cat.out";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mib << 20)));
}

void forwardOnly(benchmark::State& state) { writeCore(state, FORWARD_ONLY); }
void ownCopy(benchmark::State& state) { writeCore(state, OWN_COPY); }
void reduced(benchmark::State& state) { writeCore(state, REDUCED); }

}  // namespace

BENCHMARK(forwardOnly)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ownCopy)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reduced)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time matters most here, as cat runs in a child process whose CPU time is not this process's
// own.
BENCHMARK(catBaseline)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();

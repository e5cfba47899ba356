// "-inprocprint" on a large file (a core, say) whose store lies near its end:
// the program finds the store header and prints the store, against
// `grep -c` counting the header's magic in the same file. The file is
// KESTROVA_BENCH_STORE_FILE_MIB MiB (default 1024) of pseudo-random bytes,
// written once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "processgroupid/InProcStore.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"

namespace {

using namespace processgroupid;

// Both benchmarks run a shell command over one generated file and report the file's size per unit
// of time. largeFile() writes random blocks and puts the image from storeImage() at the start of
// the last MiB, so a search from the front passes nearly everything else first. run() makes sure
// the file exists before its timed loop, and reports a non-zero exit status as an error.
const std::string& directory() {
    static const testsupport::ScratchDirectory scratch("kestrova-bench-storesearch");
    return scratch.path();
}

uint64_t fileMib() {
    const char* mib = std::getenv("KESTROVA_BENCH_STORE_FILE_MIB");
    return mib != nullptr ? std::strtoull(mib, nullptr, 10) : 1024;
}

// A small store: one name, the used size just past it.
std::vector<uint8_t> storeImage() {
    std::vector<uint8_t> bytes(INPROC_DATA_OFFSET + 8, 0);
    // Copies 8 bytes in the host's byte order without a bounds check, so offset + 8 must lie
    // within the image.
    auto put = [&](size_t offset, uint64_t value) { std::memcpy(bytes.data() + offset, &value, 8); };
    std::memcpy(bytes.data(), INPROC_MAGIC, 8);
    put(8, INPROC_VERSION);
    // The 5 covers "shop" and its terminating zero, so the used size ends right behind the name.
    put(INPROC_USED_SIZE_OFFSET, INPROC_DATA_OFFSET + 5);
    // Each slot is a key and a value of 8 bytes, 16 in all. The first gives the name's offset from
    // the start of the store, the second its length including the terminating zero.
    put(INPROC_SLOTS_OFFSET, PG_NAME);
    put(INPROC_SLOTS_OFFSET + 8, INPROC_DATA_OFFSET);
    put(INPROC_SLOTS_OFFSET + 16, PG_NAME_LENGTH);
    put(INPROC_SLOTS_OFFSET + 24, 5);
    std::memcpy(bytes.data() + INPROC_DATA_OFFSET, "shop", 5);
    return bytes;
}

const std::string& largeFile() {
    static const std::string path = [] {
        std::string file = directory() + "/core";
        std::FILE* out = std::fopen(file.c_str(), "wb");
        std::mt19937_64 random(66);
        std::vector<uint64_t> block(1 << 17);  // 1 MiB
        const uint64_t blocks = fileMib();
        // Stops one block early to leave room for the store: by default 1023 random blocks, so the
        // store begins at 1023 MiB.
        for (uint64_t i = 0; out != nullptr && i + 1 < blocks; ++i) {
            for (uint64_t& word : block) word = random();
            std::fwrite(block.data(), 1, block.size() * 8, out);
        }
        const std::vector<uint8_t> store = storeImage();
        if (out != nullptr) {
            std::fwrite(store.data(), 1, store.size(), out);
            // Fills the rest of the last MiB from the block buffer. The store must not be larger
            // than 1 MiB, or the unsigned subtraction would wrap.
            std::fwrite(block.data(), 1, (1 << 20) - store.size(), out);
            std::fclose(out);
        }
        return file;
    }();
    return path;
}

void run(benchmark::State& state, const std::string& command) {
    largeFile();
    for (auto _ : state) {
        int status = std::system(command.c_str());
        if (status != 0) state.SkipWithError(("failed: " + command).c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileMib()) << 20);
}

// The closing grep decides the exit status, so a run that does not print the stored name counts as
// failed. Its time is part of the measurement. The brackets are escaped because grep would
// otherwise read them as a character set.
void BM_InprocPrint(benchmark::State& state) {
    run(state, "ZELUM_PA_CONFIG_PATH=" + directory() + "/none.conf " +
                   testsupport::buildPath("dumpproc/kestrovadumpproc") + " -inprocprint " + largeFile() + " -out " +
                   directory() + " && grep -q 'PG_NAME\\[0\\]: shop' " + directory() + "/inproc.txt");
}

// -a treats the binary file as text and -F takes the magic literally. grep exits with 0 only if it
// found a match, so a missing header is reported as an error here too.
void BM_GrepHeader(benchmark::State& state) { run(state, "grep -c -a -F MAQESTON " + largeFile() + " > /dev/null"); }

}  // namespace

BENCHMARK(BM_InprocPrint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepHeader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();

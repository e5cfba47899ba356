// hashBytes and hashBytes16 throughput against memcpy of the same sizes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "util/HashBytes.h"

namespace {

// Measures the throughput of two hash functions, with memcpy of the same sizes as the yardstick.
// The buffer is one byte longer than asked for, and each benchmark reads from its second byte, so
// the source is off the allocation's alignment yet stays in bounds: for size 16, 17 bytes are
// allocated and bytes 1 to 16 are read.
std::vector<char> input(size_t size) { return std::vector<char>(size + 1, 'x'); }

void BM_hashBytes(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    const std::vector<char> data = input(size);
    for (auto _ : state) benchmark::DoNotOptimize(util::hashBytes(data.data() + 1, size, util::kHashBytesSeed));
    // Counts the bytes hashed, without the extra byte of the buffer.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_hashBytes16(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    const std::vector<char> data = input(size);
    for (auto _ : state) benchmark::DoNotOptimize(util::hashBytes16(data.data() + 1, size, 7));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_memcpy(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    const std::vector<char> data = input(size);
    std::vector<char> copy(size + 1);
    for (auto _ : state) {
        // Only the source is shifted by one byte; the destination starts at the beginning of its
        // buffer.
        std::memcpy(copy.data(), data.data() + 1, size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

}  // namespace

// The three registrations use the same sizes, 16 bytes to 1 MiB, so their rates can be compared
// line by line.
BENCHMARK(BM_hashBytes)->Arg(16)->Arg(256)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_hashBytes16)->Arg(16)->Arg(256)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_memcpy)->Arg(16)->Arg(256)->Arg(4096)->Arg(1 << 20);
BENCHMARK_MAIN();

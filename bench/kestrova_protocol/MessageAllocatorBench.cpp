// The message allocator's block against plain malloc/free (its baseline: one
// malloc per block plus the budget test), alone and under contention.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "agent/communication/MessageAllocator.h"

namespace {

agent::communication::MessageAllocator& sharedAllocator() {
    static agent::communication::MessageAllocator allocator(1ULL << 32);
    return allocator;
}

void BM_MallocFree(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* block = std::malloc(size);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}
BENCHMARK(BM_MallocFree)->Arg(64)->Arg(1024)->ThreadRange(1, 8);

void BM_MessageAllocatorAllocFree(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    agent::communication::MessageAllocator& allocator = sharedAllocator();
    for (auto _ : state) {
        void* block = allocator.alloc(size);
        benchmark::DoNotOptimize(block);
        allocator.free(block);
    }
}
BENCHMARK(BM_MessageAllocatorAllocFree)->Arg(64)->Arg(1024)->ThreadRange(1, 8);

}  // namespace

BENCHMARK_MAIN();

// A counting replacement of the global operator new for the benchmarks that
// report heap allocations per operation. Included by exactly one source of a
// benchmark program (it defines the replacement functions).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace benchsupport {
inline std::atomic<uint64_t> allocations{0};
}  // namespace benchsupport

// The replacement pair below allocates with malloc and frees with free; GCC
// cannot see that new and delete were both replaced.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    benchsupport::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

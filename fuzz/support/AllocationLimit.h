// A bound on single allocations for the fuzz targets that check what an input
// may make them allocate: while an AllocationLimit lives, an allocation above
// its bound aborts. The sanitizer runtime calls the hook (under libFuzzer), or
// the standalone driver does for operator new.
#pragma once

#include <cstddef>
#include <cstdlib>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));

namespace fuzzsupport {

class AllocationLimit {
public:
    // Requires: installHook() ran once, from LLVMFuzzerInitialize.
    explicit AllocationLimit(std::size_t bound) { limit() = bound; }
    ~AllocationLimit() { limit() = 0; }
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;

    static void installHook() { __sanitizer_install_malloc_and_free_hooks(check, ignore); }

private:
    static std::size_t& limit() {
        static std::size_t bound = 0;
        return bound;
    }
    static void check(const volatile void*, std::size_t size) {
        if (limit() != 0 && size > limit()) std::abort();
    }
    static void ignore(const volatile void*) {}
};

}  // namespace fuzzsupport

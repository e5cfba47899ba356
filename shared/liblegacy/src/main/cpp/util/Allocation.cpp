/*
 * Wraps the C allocators so that a null result becomes std::bad_alloc; callers release the blocks
 * with std::free.
 */
#include "util/Allocation.h"

#include <cstdlib>
#include <new>

namespace util {

void* xmalloc(size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* realloc(void* block, size_t size) {
    void* grown = std::realloc(block, size);
    if (grown == nullptr) {
        std::free(block);
        throw std::bad_alloc();
    }
    return grown;
}

void* calloc(size_t count, size_t size) {
    // std::calloc zeroes the block and also returns null when count times size overflows.
    void* block = std::calloc(count, size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace util

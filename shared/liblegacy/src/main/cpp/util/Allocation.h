// The C library's allocation functions, throwing std::bad_alloc instead of
// returning null. Any thread.
#pragma once

#include <cstddef>

namespace util {

void* xmalloc(size_t size);
// Frees the old block before throwing, so the caller must forget it then.
void* realloc(void* block, size_t size);
void* calloc(size_t count, size_t size);

}  // namespace util

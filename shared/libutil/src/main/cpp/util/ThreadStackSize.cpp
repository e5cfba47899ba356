/*
 * Raises the stack size in APR thread attributes when the process default is known and too small.
 */
#include "util/ThreadStackSize.h"

#include <pthread.h>

#include <mutex>

namespace util {

namespace {

constexpr size_t kMinimumThreadStackSize = 0x100000;

size_t readDefaultThreadStackSize() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return 0;
    size_t size = 0;
    // Zero stands for "unknown" to the callers.
    if (pthread_attr_getstacksize(&attributes, &size) != 0) size = 0;
    pthread_attr_destroy(&attributes);
    return size;
}

}  // namespace

size_t getMinimumThreadStackSize() { return kMinimumThreadStackSize; }

size_t getDefaultThreadStackSize() {
    static std::once_flag once;
    static size_t size = 0;
    std::call_once(once, [] { size = readDefaultThreadStackSize(); });
    return size;
}

// Bypasses the cached value, so it sees a default changed since.
bool isDefaultThreadStackSizeAtLeast(size_t size) { return readDefaultThreadStackSize() >= size; }

apr_status_t ensureThreadStackSize(apr_threadattr_t* attributes) {
    return ensureThreadStackSize(attributes, getDefaultThreadStackSize());
}

apr_status_t ensureThreadStackSize(apr_threadattr_t* attributes, size_t size) {
    // An unknown default is left alone, and so is a larger one such as 8 MiB; a default of exactly
    // 1 MiB is still set explicitly.
    if (size == 0 || size > kMinimumThreadStackSize) return APR_SUCCESS;
    return apr_threadattr_stacksize_set(attributes, kMinimumThreadStackSize);
}

}  // namespace util

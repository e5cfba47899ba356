// The calling process's and thread's ids as the log and the locks record them.
// Plain wrappers without caching; any thread.
#pragma once

#include <cstdint>

namespace util {

int32_t getpid();
// pthread_self of the calling thread.
uint64_t getThreadId();

}  // namespace util

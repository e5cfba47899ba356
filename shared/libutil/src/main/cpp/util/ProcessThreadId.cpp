#include "util/ProcessThreadId.h"

#include <pthread.h>
#include <unistd.h>

namespace util {

int32_t getpid() { return static_cast<int32_t>(::getpid()); }

uint64_t getThreadId() { return static_cast<uint64_t>(pthread_self()); }

}  // namespace util

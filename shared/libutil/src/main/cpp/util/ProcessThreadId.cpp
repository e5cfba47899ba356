/*
 * Casts the platform's process id and pthread handle to fixed-width integers on each call.
 */
#include "util/ProcessThreadId.h"

#include <pthread.h>
#include <unistd.h>

#include "util/HotPath.h"

namespace util {

int32_t getpid() { return static_cast<int32_t>(::getpid()); }

KESTROVA_HOT uint64_t getThreadId() { return static_cast<uint64_t>(pthread_self()); }

}  // namespace util

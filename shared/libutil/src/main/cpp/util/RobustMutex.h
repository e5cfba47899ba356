// A process-shared, robust pthread mutex that lives in shared memory: when a
// process dies holding it, the next locker takes it over instead of blocking
// for ever. Initialised once by the creating process; any process and thread
// that shares the memory may lock it.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "util/ThreadAnnotations.h"

namespace util {

class KESTROVA_CAPABILITY("mutex") RobustMutex {
public:
    // Throws util::ErrnoException naming the failed pthread call.
    void initialize();
    // Takes over a mutex whose owner died. Throws util::ErrnoException.
    void lock() KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    void unlock() KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    void destroy();
    int32_t getCreatorPid() const { return creatorPid_; }

private:
    int32_t creatorPid_;
    pthread_mutex_t mutex_;
};

}  // namespace util

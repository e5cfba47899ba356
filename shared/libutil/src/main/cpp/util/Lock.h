// The interface shared by the agent's locks, so that code needing a lock can be
// handed a spin lock, a mutex or a read-write lock alike. The read side defaults
// to the exclusive side for locks that are not read-write locks.
// The lock methods carry the thread-safety annotations; overrides repeat them.
#pragma once

#include "util/ThreadAnnotations.h"

namespace util {

class KESTROVA_CAPABILITY("mutex") Lock {
public:
    virtual ~Lock() = default;
    virtual void lock() KESTROVA_ACQUIRE() = 0;
    // The primitives' bodies are what the analysis takes on trust.
    virtual void lockRead() KESTROVA_ACQUIRE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { lock(); }
    virtual void unlock() KESTROVA_RELEASE() = 0;
    virtual void unlockRead() KESTROVA_RELEASE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { unlock(); }
};

}  // namespace util

// Holds the exclusive side of a lock for a scope, so that the compiler can
// check the fields the lock guards: any util::Lock (spin lock, mutex,
// read-write lock), a util::StdMutex or a util::CompactSpinLock. Used by one
// thread; not movable.
#pragma once

#include "util/Lock.h"
#include "util/ThreadAnnotations.h"

namespace util {

template <class Held = Lock>
class KESTROVA_SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(Held& lock) KESTROVA_ACQUIRE(lock) : lock_(lock) { lock.lock(); }
    ~LockGuard() KESTROVA_RELEASE() {
        try {
            lock_.unlock();
        } catch (...) {
            // a destructor must not throw; unlocking a held lock fails only on misuse
        }
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Held& lock_;
};

}  // namespace util

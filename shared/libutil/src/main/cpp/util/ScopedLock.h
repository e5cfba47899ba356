// Holds a util::Mutex for a scope; the holder may release it early, after which
// the destructor does nothing. Used by one thread.
#pragma once

#include <boost/noncopyable.hpp>

#include "util/Mutex.h"

namespace util {

class ScopedLock : private boost::noncopyable {
public:
    explicit ScopedLock(Mutex& mutex) : mutex(&mutex), owns(false) {
        mutex.lock();
        owns = true;
    }
    ~ScopedLock() {
        if (owns) {
            try {
                mutex->unlock();
            } catch (...) {
                // a destructor must not throw; APR unlock fails only on misuse
            }
        }
    }

    // Requires: the guard still holds the mutex.
    void unlock() {
        owns = false;
        mutex->unlock();
    }
    bool ownsLock() const { return owns; }

private:
    Mutex* mutex;
    bool owns;
};

}  // namespace util

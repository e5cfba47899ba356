// Holds a util::Mutex for a scope; the holder may release it early, after which
// the destructor does nothing. Used by one thread.
#pragma once

#include <boost/noncopyable.hpp>

#include "util/Mutex.h"

namespace util {

class KESTROVA_SCOPED_CAPABILITY ScopedLock : private boost::noncopyable {
public:
    explicit ScopedLock(Mutex& mutex) KESTROVA_ACQUIRE(mutex) : mutex_(&mutex), owns_(false) {
        mutex.lock();
        owns_ = true;
    }
    ~ScopedLock() KESTROVA_RELEASE() {
        if (owns_) {
            try {
                mutex_->unlock();
            } catch (...) {
                // a destructor must not throw; APR unlock fails only on misuse
            }
        }
    }

    // Requires: the guard still holds the mutex.
    void unlock() KESTROVA_RELEASE() {
        owns_ = false;
        mutex_->unlock();
    }
    bool ownsLock() const { return owns_; }

private:
    Mutex* mutex_;
    bool owns_;
};

}  // namespace util

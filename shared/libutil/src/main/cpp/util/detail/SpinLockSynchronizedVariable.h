// A flag value too large for one atomic word (a text): readers and writers copy
// it while holding a spin word. Any thread may read or write.
#pragma once

#include <utility>

#include <boost/noncopyable.hpp>

#include "util/CompactSpinLock.h"
#include "util/LockGuard.h"

namespace util {
namespace detail {

template <class T>
class SpinLockSynchronizedVariable : private boost::noncopyable {
public:
    explicit SpinLockSynchronizedVariable(const T& initial) : value_(initial) {}

    T get() const {
        LockGuard guard(word_);
        return value_;
    }

    // Stores the new value and returns the old one.
    T exchange(const T& newValue) {
        T copy(newValue);
        {
            LockGuard guard(word_);
            std::swap(copy, value_);
        }
        return copy;
    }

private:
    mutable CompactSpinLock word_;
    T value_ KESTROVA_GUARDED_BY(word_);
};

}  // namespace detail
}  // namespace util

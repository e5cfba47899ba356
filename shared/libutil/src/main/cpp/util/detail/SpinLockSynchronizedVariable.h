// A flag value too large for one atomic word (a text): readers and writers copy
// it while holding a spin word. Any thread may read or write.
#pragma once

#include <utility>

#include <boost/noncopyable.hpp>

#include "util/SpinLock.h"

namespace util {
namespace detail {

template <class T>
class SpinLockSynchronizedVariable : private boost::noncopyable {
public:
    explicit SpinLockSynchronizedVariable(const T& initial) : word_(0), value_(initial) {}

    T get() const {
        SpinWordGuard guard(&word_);
        return value_;
    }

    // Stores the new value and returns the old one.
    T exchange(const T& newValue) {
        T copy(newValue);
        {
            SpinWordGuard guard(&word_);
            std::swap(copy, value_);
        }
        return copy;
    }

private:
    mutable SpinWord word_;
    T value_;
};

}  // namespace detail
}  // namespace util

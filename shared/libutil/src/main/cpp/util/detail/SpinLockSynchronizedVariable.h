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
    explicit SpinLockSynchronizedVariable(const T& initial) : word(0), value(initial) {}

    T get() const {
        SpinWordGuard guard(&word);
        return value;
    }

    // Stores the new value and returns the old one.
    T exchange(const T& newValue) {
        T copy(newValue);
        {
            SpinWordGuard guard(&word);
            std::swap(copy, value);
        }
        return copy;
    }

private:
    mutable SpinWord word;
    T value;
};

}  // namespace detail
}  // namespace util

// A flag value that readers load and writers exchange atomically; shared by the
// flag registry and every holder of a handle. Any thread may read or write.
#pragma once

#include <atomic>

#include <boost/noncopyable.hpp>

namespace util {
namespace detail {

template <class T>
class AtomicSynchronizedVariable : private boost::noncopyable {
public:
    explicit AtomicSynchronizedVariable(T initial) : value_(initial) {}

    T get() const { return value_.load(); }
    // Stores the new value and returns the old one.
    T exchange(T newValue) { return value_.exchange(newValue); }

private:
    std::atomic<T> value_;
};

}  // namespace detail
}  // namespace util

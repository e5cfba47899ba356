// The result of a computation running elsewhere: whether it has finished, and
// its value or exception once it has. Shared by the starter's handles; one
// thread at a time gets the value.
#pragma once

#include <cstdint>

namespace util {
namespace detail {

template <class T>
class FutureImpl {
public:
    virtual ~FutureImpl() = default;
    virtual bool isDone() const = 0;
    // Waits (a negative time-out: no limit) and returns the value or rethrows
    // the computation's exception; a time-out throws status 110.
    virtual T get(int64_t timeoutMicros) = 0;
};

}  // namespace detail
}  // namespace util

// A future over its own util::AprThread: owns the thread object, which runs the
// function once; dropping the last handle joins the thread without limit and
// discards its outcome.
#pragma once

#include <boost/function.hpp>

#include "util/AprThread.h"
#include "util/detail/FutureImpl.h"

namespace util {
namespace async {
namespace detail {

template <class T>
class AprThreadFutureImpl : public util::detail::FutureImpl<T> {
public:
    explicit AprThreadFutureImpl(const boost::function<T()>& function)
        : thread_([function](void*) { return function(); }, nullptr) {}

    // Throws the APR status when the thread cannot be created.
    void start() { thread_.start(); }

    bool isDone() const override { return thread_.isDone(); }
    T get(int64_t timeoutMicros) override { return thread_.join(timeoutMicros); }

private:
    AprThread<void*, T> thread_;
};

}  // namespace detail
}  // namespace async
}  // namespace util

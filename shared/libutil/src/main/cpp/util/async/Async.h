// Runs a function on a thread of its own and hands back a future of its result,
// for work that must not hold up the caller (cloud, hypervisor and PaaS
// detection). Any thread may start one.
#pragma once

#include <utility>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "util/async/Future.h"
#include "util/async/detail/AprThreadFutureImpl.h"

namespace util {
namespace async {

// Starts function() at once with the default stack size. Throws the APR status
// when the thread cannot be created.
template <class Function>
Future<decltype(std::declval<Function&>()())> run(const Function& function) {
    typedef decltype(std::declval<Function&>()()) Result;
    boost::shared_ptr<detail::AprThreadFutureImpl<Result>> future(
        new detail::AprThreadFutureImpl<Result>(boost::function<Result()>(function)));
    future->start();
    return future;
}

}  // namespace async
}  // namespace util

// The handle util::async::run hands back: whether the computation has
// finished, and its value or exception once it has. Shared by the starter's
// copies; one thread at a time gets the value.
#pragma once

#include <boost/shared_ptr.hpp>

#include "util/detail/FutureImpl.h"

namespace util {
namespace async {

template <class T>
using Future = boost::shared_ptr<util::detail::FutureImpl<T>>;

}  // namespace async
}  // namespace util

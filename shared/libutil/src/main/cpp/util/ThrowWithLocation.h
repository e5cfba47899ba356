// The throw function of the exception family: records the throw location and a
// stack trace, then throws the exception wrapped so that it can also be caught
// as boost::exception and carried to another thread with its full type.
#pragma once

#include <boost/exception/enable_error_info.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

#include "util/BaseException.h"

namespace util {

// noinline: skipFrames counts from the caller of this function, so it must stay
// a frame of its own.
template <class E>
[[noreturn]] __attribute__((noinline)) void throwWithLocation(E& exception, const char* function, const char* file,
                                                              int line, int skipFrames) {
    exception.setStackTrace(detail::captureForException(skipFrames + 1));
    auto wrapped = boost::enable_error_info(exception);
    wrapped << boost::throw_function(function) << boost::throw_file(file) << boost::throw_line(line);
    throw boost::enable_current_exception(wrapped);
}

}  // namespace util

// Throws an exception of the given class, constructed from the remaining
// arguments, located at the enclosing function.
#define KESTROVA_THROW(ExceptionClass, ...)                                                        \
    do {                                                                                           \
        ExceptionClass kestrovaException_(__VA_ARGS__);                                            \
        ::util::throwWithLocation(kestrovaException_, __PRETTY_FUNCTION__, __FILE__, __LINE__, 0); \
    } while (false)

#include "util/Preconditions.h"

#include "util/AssertionErrorException.h"
#include "util/IllegalArgumentException.h"
#include "util/IllegalStateException.h"
#include "util/ThrowWithLocation.h"

namespace util {
namespace detail {

// noinline throughout: the skip counts below assume each of these functions
// is a frame of its own between the check and throwWithLocation.

__attribute__((noinline)) void throwIllegalArgument(const char* message, const char* function, const char* file,
                                                    int line) {
    IllegalArgumentException exception(message);
    throwWithLocation(exception, function, file, line, 1);
}

__attribute__((noinline)) void throwIllegalState(const char* message, const char* function, const char* file,
                                                 int line) {
    IllegalStateException exception(message);
    throwWithLocation(exception, function, file, line, 1);
}

__attribute__((noinline)) void throwAssertionError(const char* message, const char* function, const char* file,
                                                   int line) {
    AssertionErrorException exception(message);
    throwWithLocation(exception, function, file, line, 1);
}

__attribute__((noinline)) void throwNullArgument(const char* function, const char* file, int line) {
    IllegalArgumentException exception;
    throwWithLocation(exception, function, file, line, 2);
}

}  // namespace detail
}  // namespace util

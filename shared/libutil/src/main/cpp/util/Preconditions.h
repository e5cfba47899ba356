// Precondition checks: a failed condition throws with the condition's source
// text as message, located at the enclosing function.
#pragma once

#include "util/AssertionErrorException.h"
#include "util/IllegalArgumentException.h"
#include "util/IllegalStateException.h"
#include "util/ThrowWithLocation.h"

// The condition is stringified by the outer macros, so the message keeps the
// source text ("config != NULL") instead of its macro expansion.
#define KESTROVA_CHECK_(ExceptionClass, condition, conditionText)  \
    do {                                                           \
        if (!(condition)) {                                        \
            KESTROVA_THROW(ExceptionClass, conditionText);         \
        }                                                          \
    } while (false)

#define KESTROVA_REQUIRE_ARGUMENT(condition) \
    KESTROVA_CHECK_(::util::IllegalArgumentException, condition, #condition)
#define KESTROVA_REQUIRE_STATE(condition) KESTROVA_CHECK_(::util::IllegalStateException, condition, #condition)
#define KESTROVA_ASSERT(condition) KESTROVA_CHECK_(::util::AssertionErrorException, condition, #condition)

namespace util {
namespace detail {

// Returns the pointer when it is not null; a null pointer throws
// IllegalArgumentException "Illegal argument" with the trace starting at the caller.
// noinline keeps this function a frame of its own, so the trace's first frame is the caller.
template <class Pointer>
__attribute__((noinline)) Pointer requireNotNull(Pointer pointer) {
    if (pointer == nullptr) {
        IllegalArgumentException exception("Illegal argument");
        throwWithLocation(exception, __PRETTY_FUNCTION__, __FILE__, __LINE__, 1);
    }
    return pointer;
}

}  // namespace detail
}  // namespace util

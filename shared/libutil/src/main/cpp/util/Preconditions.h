// Precondition checks: a failed condition throws with the condition's source
// text as message, located at the enclosing function. The exceptions are built
// and thrown out of line (Preconditions.cpp), so including this header costs
// no Boost and no exception class; catch sites include the exception's header.
#pragma once

// The condition is stringified by the outer macros, so the message keeps the
// source text ("config != NULL") instead of its macro expansion.
#define KESTROVA_CHECK_(thrower, condition, conditionText)                   \
    do {                                                                     \
        if (__builtin_expect(!(condition), 0)) {                             \
            thrower(conditionText, __PRETTY_FUNCTION__, __FILE__, __LINE__); \
        }                                                                    \
    } while (false)

// Throws util::IllegalArgumentException.
#define KESTROVA_REQUIRE_ARGUMENT(condition) \
    KESTROVA_CHECK_(::util::detail::throwIllegalArgument, condition, #condition)
// Throws util::IllegalStateException.
#define KESTROVA_REQUIRE_STATE(condition) KESTROVA_CHECK_(::util::detail::throwIllegalState, condition, #condition)
// Throws util::AssertionErrorException.
#define KESTROVA_ASSERT(condition) KESTROVA_CHECK_(::util::detail::throwAssertionError, condition, #condition)

// The same checks with the message given as text. Use them where the message is
// part of the agent's documented behaviour, so that renaming a variable in the
// condition cannot change it.
#define KESTROVA_REQUIRE_ARGUMENT_TEXT(condition, text) \
    KESTROVA_CHECK_(::util::detail::throwIllegalArgument, condition, text)
#define KESTROVA_REQUIRE_STATE_TEXT(condition, text) KESTROVA_CHECK_(::util::detail::throwIllegalState, condition, text)
#define KESTROVA_ASSERT_TEXT(condition, text) KESTROVA_CHECK_(::util::detail::throwAssertionError, condition, text)

namespace util {
namespace detail {

// Each throws its exception with the message and the location given; the stack
// trace starts at the caller.
[[noreturn]] void throwIllegalArgument(const char* message, const char* function, const char* file, int line);
[[noreturn]] void throwIllegalState(const char* message, const char* function, const char* file, int line);
[[noreturn]] void throwAssertionError(const char* message, const char* function, const char* file, int line);
// Throws IllegalArgumentException "Illegal argument" with the stack trace
// starting at the caller's caller.
[[noreturn]] void throwNullArgument(const char* function, const char* file, int line);

// Returns the pointer when it is not null; a null pointer throws
// IllegalArgumentException "Illegal argument" with the trace starting at the caller.
// noinline keeps this function a frame of its own, so the trace's first frame is the caller.
template <class Pointer>
__attribute__((noinline)) Pointer requireNotNull(Pointer pointer) {
    if (pointer == nullptr) {
        throwNullArgument(__PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    return pointer;
}

}  // namespace detail
}  // namespace util

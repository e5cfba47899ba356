// A fast printf for the conversions the agent's messages use, giving exactly
// the bytes of APR's formatter (which the log and formatString use), including
// where APR differs from C. Stateless; any thread.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace util {

// Formats into buffer (NUL-terminated) and returns the length, or -1 when the
// format needs anything but s, d, i, u, o, x, X, c and % (flags, width and
// precision as digits or '*', no size or 'l' or 'h'), for a %c of NUL, a width
// or precision out of the usual range, or a text that does not fit: the caller
// then formats with APR from its arguments, which are left as they were.
// Requires: size >= 1.
int formatCommonConversions(char* buffer, size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

}  // namespace util

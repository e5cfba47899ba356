// The agent's one printf: APR's formatter, reading C's length modifiers as C
// does. APR itself knows only 'h' and 'l' and leaves the argument of a %zu or
// %lld unread, so that every later conversion reads the wrong one (a %s then
// reads a number as a pointer). Stateless; any thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace util {

// apr_vsnprintf over the format with C's length modifiers: "hh", "ll", "j",
// "z" and "t" read the argument that C reads for them ("hh" prints a char
// argument as C does). Uses up arguments; returns what apr_vsnprintf returns.
int aprVsnprintf(char* buffer, size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

// The format as APR reads it: each C length modifier replaced by the APR one
// that reads the same argument. Texts without such a modifier come back as
// they are.
std::string aprFormatOf(const char* format);

}  // namespace util

// Small text facilities: hexadecimal dumps, quoted renderings of arbitrary
// bytes, printf on a copy of an argument list and the printing of a string
// vector. Free of shared state; any thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace util {

// Two lower-case hex digits per byte; a separator between groups, a line
// break (after an optional ASCII column) every line bytes; 0 switches off.
std::string hexDump(const void* first, const void* last, std::size_t group, std::size_t line, bool ascii,
                    char separator);

// The bytes in double quotes with quotes and backslashes escaped and other
// unprintable bytes as \xhh.
std::string quoted(const void* bytes, std::size_t count);
std::string quoted(const std::string& bytes);

// Outside text made safe for a log line: backslashes doubled, bytes outside
// printable ASCII as \xhh, and anything beyond limit bytes of the input cut
// and replaced by "...".
std::string escapedForLog(const char* text, std::size_t length, std::size_t limit);
std::string escapedForLog(const std::string& text, std::size_t limit);

// APR's vsnprintf on a copy of the caller's argument list, so the caller may
// use its list again.
int vsnprintfCopy(char* buffer, std::size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

// "[a, b]"
std::ostream& operator<<(std::ostream& out, const std::vector<std::string>& values);

}  // namespace util

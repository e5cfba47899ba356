// Two text helpers of the log that the whole agent uses: printf into a
// std::string, and the UTC time-stamp text of log lines. Stateless; any thread.
#pragma once

#include <cstdarg>
#include <string>

#include <apr_time.h>

namespace util {

// printf (APR's formatter) into a string that grows from 512 bytes as needed.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatStringV(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

// "%Y-%m-%d %H:%M:%S" in UTC; precision 1 adds ".%03d" milliseconds, 2 adds
// ".%06d" microseconds; utcSuffix adds " UTC".
std::string formatUtcTime(apr_time_t time, int precision, bool utcSuffix);

}  // namespace util

/*
 * Builds log text with APR: printf-style formatting into a string that grows until the text fits,
 * and UTC time stamps.
 */
#include "util/FormatString.h"

#include <cstdio>

#include "util/AprFormat.h"

namespace util {

std::string formatStringV(const char* format, va_list arguments) {
    std::string result(512, '\0');
    for (;;) {
        va_list copy;
        // Each attempt consumes its argument list, so a retry needs a fresh copy.
        va_copy(copy, arguments);
        int written = aprVsnprintf(&result[0], result.size(), format, copy);
        va_end(copy);
        if (written < 0) written = 0;
        // A text that exactly fills the buffer cannot be told from a cut one and is retried: 511
        // characters in 512 bytes lead to a second pass with 1024.
        if (static_cast<size_t>(written) < result.size() - 1) {
            result.resize(static_cast<size_t>(written));
            return result;
        }
        result.resize(result.size() * 2);
    }
}

std::string formatString(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string result = formatStringV(format, arguments);
    va_end(arguments);
    return result;
}

std::string formatUtcTime(apr_time_t time, int precision, bool utcSuffix) {
    apr_time_exp_t exploded;
    apr_time_exp_tz(&exploded, time, 0);
    char buffer[32];
    apr_size_t length = 0;
    apr_strftime(buffer, &length, sizeof buffer, "%Y-%m-%d %H:%M:%S", &exploded);
    std::string text(buffer, length);
    char fraction[16];
    if (precision == 1) {
        // Fractions are cut, not rounded: 1999 microseconds print as ".001".
        std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(exploded.tm_usec / 1000));
        text += fraction;
    } else if (precision == 2) {
        std::snprintf(fraction, sizeof fraction, ".%06d", static_cast<int>(exploded.tm_usec));
        text += fraction;
    }
    if (utcSuffix) text += " UTC";
    return text;
}

}  // namespace util

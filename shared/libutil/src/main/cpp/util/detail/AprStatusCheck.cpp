/*
 * Turns an APR status into text and throws it as a BaseException carrying the location passed in.
 */
#include "util/detail/AprStatusCheck.h"

#include <apr_general.h>

namespace util {
namespace detail {

std::string aprStatusText(apr_status_t status) {
    char buffer[1024] = {0};
    const char* text = apr_strerror(status, buffer, sizeof buffer);
    // Keeps the message from being empty: status 7 without a description gives "apr_strerror(7)
    // failed".
    if (text == nullptr || *text == '\0') {
        return "apr_strerror(" + std::to_string(status) + ") failed";
    }
    return text;
}

void throwAprStatus(apr_status_t status, const char* function, const char* file, int line) {
    BaseException exception(aprStatusText(status));
    throwWithLocation(exception, function, file, line, 1);
}

}  // namespace detail
}  // namespace util

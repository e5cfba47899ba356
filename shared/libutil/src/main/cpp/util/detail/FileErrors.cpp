/*
 * Turns failed APR statuses of file operations into BaseExceptions whose text names the context or
 * paths involved. The check functions return at once on APR_SUCCESS, so callers can wrap each call
 * in one.
 */
#include "util/detail/FileErrors.h"

#include <apr_general.h>

#include "util/ThrowWithLocation.h"

namespace util {
namespace detail {

namespace {

std::string statusText(apr_status_t status) {
    char buffer[256];
    apr_strerror(status, buffer, sizeof buffer);
    return buffer;
}

// Stand-in until util::AprException and util::IndexOutOfBoundsException are
// available: the same message texts on the root exception.
[[noreturn]] void raise(const std::string& message) {
    BaseException exception(message);
    throwWithLocation(exception, __PRETTY_FUNCTION__, __FILE__, __LINE__, 1);
}

}  // namespace

void checkStatus(apr_status_t status, const std::string& context) {
    if (status != APR_SUCCESS) raise(context + ": " + statusText(status));
}

void checkFileStatus(apr_status_t status, const std::string& path) {
    // For path "/tmp/x" the message starts "File/Path='/tmp/x' : ", followed by the APR text.
    if (status != APR_SUCCESS) raise("File/Path='" + path + "' " + ": " + statusText(status));
}

void checkFileStatus(apr_status_t status, const std::string& from, const std::string& to) {
    if (status != APR_SUCCESS) raise("File/Path='" + from + "' to '" + to + "' " + ": " + statusText(status));
}

void throwOffsetBeyondEnd(long long offset, long long size) {
    // Does no comparison itself; the caller has already found the offset too large, for example 10
    // in a file of 4 bytes.
    raise("(offset) which is " + std::to_string(offset) + " > (finfo.size) which is " + std::to_string(size));
}

}  // namespace detail
}  // namespace util

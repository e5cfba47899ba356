// Raises failing APR statuses of the path and file operations as the agent's
// exceptions, located at the caller. One place, so that every file operation
// reports the same way.
#pragma once

#include <string>

#include <apr_errno.h>

namespace util {
namespace detail {

// Throws when status is not 0: the context text, ": " and the APR text.
void checkStatus(apr_status_t status, const std::string& context);
// Throws when status is not 0, naming the path ("File/Path='...' ").
void checkFileStatus(apr_status_t status, const std::string& path);
// Throws when status is not 0, naming both paths.
void checkFileStatus(apr_status_t status, const std::string& from, const std::string& to);
// Throws the index error of a load whose offset lies beyond the file's end.
[[noreturn]] void throwOffsetBeyondEnd(long long offset, long long size);

}  // namespace detail
}  // namespace util

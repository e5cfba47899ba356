// A failed APR call: the APR text of the status (with a context or path text in
// front) and the status itself. Reports itself as BaseException. The checks
// below are expanded at every checked APR call and may run on any thread.
#pragma once

#include <string>

#include <apr_errno.h>

#include "util/AprErrorText.h"
#include "util/BaseException.h"

namespace util {

class AprException : public BaseException {
public:
    explicit AprException(apr_status_t status) : BaseException(aprErrorText(status)), status_(status) {}
    AprException(apr_status_t status, const std::string& context)
        : BaseException(context + ": " + aprErrorText(status)), status_(status) {}
    AprException(const std::string& message, apr_status_t status) : BaseException(message), status_(status) {}

    apr_status_t getStatus() const { return status_; }

    // Return on APR_SUCCESS, otherwise throw an AprException for the status.
    static inline void check(apr_status_t status);
    static inline void check(apr_status_t status, const std::string& context);
    // The same, with the message "File/Path='<path>' : <APR text>".
    static inline void checkFileOperation(apr_status_t status, const std::string& path);
    static inline void checkFileOperation(apr_status_t status, const std::string& from, const std::string& to);

private:
    apr_status_t status_;
};

namespace detail {
// The throwing halves of the checks, kept out of line so that every checked
// call site stays small; the trace starts at the check's caller side.
[[noreturn]] void throwAprException(apr_status_t status);
[[noreturn]] void throwAprException(apr_status_t status, const std::string& context);
[[noreturn]] void throwAprFileException(apr_status_t status, const std::string& path);
[[noreturn]] void throwAprFileException(apr_status_t status, const std::string& from, const std::string& to);
}  // namespace detail

inline void AprException::check(apr_status_t status) {
    if (status != APR_SUCCESS) detail::throwAprException(status);
}

inline void AprException::check(apr_status_t status, const std::string& context) {
    if (status != APR_SUCCESS) detail::throwAprException(status, context);
}

inline void AprException::checkFileOperation(apr_status_t status, const std::string& path) {
    if (status != APR_SUCCESS) detail::throwAprFileException(status, path);
}

inline void AprException::checkFileOperation(apr_status_t status, const std::string& from, const std::string& to) {
    if (status != APR_SUCCESS) detail::throwAprFileException(status, from, to);
}

}  // namespace util

// Turns a failed APR status into an exception located at the caller. Every APR
// call of the locks, conditions, threads and pools goes through here, so that
// the exception type can change in one place.
#pragma once

#include <apr_errno.h>

#include <string>

#include "util/BaseException.h"
#include "util/ThrowWithLocation.h"

namespace util {
namespace detail {

// The APR description of a status.
std::string aprStatusText(apr_status_t status);

[[noreturn]] void throwAprStatus(apr_status_t status, const char* function, const char* file, int line);

}  // namespace detail
}  // namespace util

#define KESTROVA_APR_CHECK(statusExpression)                                                   \
    do {                                                                                       \
        const apr_status_t kestrovaStatus_ = (statusExpression);                               \
        if (kestrovaStatus_ != APR_SUCCESS) {                                                  \
            ::util::detail::throwAprStatus(kestrovaStatus_, __PRETTY_FUNCTION__, __FILE__, __LINE__); \
        }                                                                                      \
    } while (false)

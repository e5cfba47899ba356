// Raised by the HTTP client when a host name cannot be resolved, so that
// callers can tell a missing endpoint from other transfer failures.
#pragma once

#include "util/BaseException.h"

namespace util {
namespace http {

class HostNotFoundException : public BaseException {
public:
    using BaseException::BaseException;
    const char* getName() const override { return "HostNotFoundException"; }
};

}  // namespace http
}  // namespace util

// Raised by the HTTP client when the host name cannot be resolved.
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

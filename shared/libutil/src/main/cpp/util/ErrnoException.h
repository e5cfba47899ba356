// Raised by failed POSIX calls: "<call> failed: <strerror> (<errno>)". Reports
// itself as BaseException.
#pragma once

#include "util/BaseException.h"

namespace util {

class ErrnoException : public BaseException {
public:
    ErrnoException(const char* call, int errorNumber);
};

}  // namespace util

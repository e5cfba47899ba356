// Raised for inputs beyond a supported size; thrown plainly, without location.
#pragma once

#include "util/BaseException.h"

namespace util {

class NotSupportedException : public BaseException {
public:
    using BaseException::BaseException;
    const char* getName() const override { return "NotSupportedException"; }
};

}  // namespace util

// Raised by operations that an implementation leaves out.
#pragma once

#include "util/BaseException.h"

namespace util {

class NotImplementedException : public BaseException {
public:
    NotImplementedException() : BaseException("Not implemented") {}
    using BaseException::BaseException;
    const char* getName() const override { return "NotImplementedException"; }
};

}  // namespace util

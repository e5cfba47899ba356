// Raised by state checks; the message is the failed condition's source text.
#pragma once

#include "util/BaseException.h"

namespace util {

class IllegalStateException : public BaseException {
public:
    using BaseException::BaseException;
    const char* getName() const override { return "IllegalStateException"; }
};

}  // namespace util

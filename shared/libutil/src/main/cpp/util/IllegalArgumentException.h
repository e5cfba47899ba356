// Raised by argument checks; the message is the failed condition's source text.
#pragma once

#include "util/BaseException.h"

namespace util {

class IllegalArgumentException : public BaseException {
public:
    IllegalArgumentException() : BaseException("Illegal argument") {}
    using BaseException::BaseException;
    const char* getName() const override { return "IllegalArgumentException"; }
};

}  // namespace util

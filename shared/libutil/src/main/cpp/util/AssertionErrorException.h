// Raised by internal assertions; the message is the failed condition's source text.
#pragma once

#include "util/BaseException.h"

namespace util {

class AssertionErrorException : public BaseException {
public:
    using BaseException::BaseException;
    const char* getName() const override { return "AssertionErrorException"; }
};

}  // namespace util

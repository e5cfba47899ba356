// Raised by the index checks of the legacy containers ("Out of range"); reports itself as BaseException.
#pragma once

#include "util/BaseException.h"

namespace util {

class OutOfRangeException : public BaseException {
public:
    OutOfRangeException() : BaseException("Out of range") {}
    using BaseException::BaseException;
};

}  // namespace util

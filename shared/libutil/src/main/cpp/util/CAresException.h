// Raised by the asynchronous host-name resolver with the c-ares error text.
#pragma once

#include "util/BaseException.h"

namespace util {

class CAresException : public BaseException {
public:
    using BaseException::BaseException;
    const char* getName() const override { return "CAresException"; }
};

}  // namespace util

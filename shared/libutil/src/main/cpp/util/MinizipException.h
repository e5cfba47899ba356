// Raised by ZIP reading; carries minizip's status code.
#pragma once

#include <string>

#include "util/BaseException.h"

namespace util {

class MinizipException : public BaseException {
public:
    MinizipException(const char* message, int errorCode) : BaseException(message), errorCode(errorCode) {}
    MinizipException(const std::string& message, int errorCode) : BaseException(message), errorCode(errorCode) {}
    const char* getName() const override { return "MinizipException"; }
    int getErrorCode() const { return errorCode; }

private:
    int errorCode;
};

}  // namespace util

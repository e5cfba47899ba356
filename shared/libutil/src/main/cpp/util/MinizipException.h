// Raised by ZIP reading; carries minizip's status code.
#pragma once

#include <string>

#include "util/BaseException.h"

namespace util {

// Pairs an error text with the integer code of the failure, so that a handler can branch on
// getErrorCode() instead of parsing the message; the code is kept exactly as passed.
class MinizipException : public BaseException {
public:
    MinizipException(const char* message, int errorCode) : BaseException(message), errorCode_(errorCode) {}
    MinizipException(const std::string& message, int errorCode) : BaseException(message), errorCode_(errorCode) {}
    const char* getName() const override { return "MinizipException"; }
    int getErrorCode() const { return errorCode_; }

private:
    int errorCode_;
};

}  // namespace util

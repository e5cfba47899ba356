// Raised by the ZIP reader with the minizip status that failed. Thrown
// directly, without throw location or stack trace.
#pragma once

#include <string>

#include "util/BaseException.h"

namespace util {

class MinizipException : public BaseException {
public:
    MinizipException(const std::string& message, int errorCode) : BaseException(message), errorCode(errorCode) {
        setNoStackTrace(true);
    }
    const char* getName() const override { return "MinizipException"; }
    int getErrorCode() const { return errorCode; }

private:
    int errorCode;
};

}  // namespace util

#include "util/ErrnoException.h"

#include <cstring>

namespace util {

namespace {

std::string errnoText(const char* call, int errorNumber) {
    char reason[256];
    // the GNU strerror_r returns its text, which may or may not be the buffer
    const char* text = strerror_r(errorNumber, reason, sizeof(reason));
    std::string message = call != nullptr ? call : "(null)";
    message += " failed: ";
    message += text;
    message += " (" + std::to_string(errorNumber) + ")";
    return message;
}

}  // namespace

ErrnoException::ErrnoException(const char* call, int errorNumber) : BaseException(errnoText(call, errorNumber)) {}

}  // namespace util

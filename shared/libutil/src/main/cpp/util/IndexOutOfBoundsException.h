// Raised by range checks; the message is built by util::indexOutOfBoundsText.
#pragma once

#include "util/BaseException.h"

namespace util {

class IndexOutOfBoundsException : public BaseException {
public:
    using BaseException::BaseException;
    const char* getName() const override { return "IndexOutOfBoundsException"; }
};

}  // namespace util

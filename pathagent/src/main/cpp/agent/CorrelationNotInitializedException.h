// Raised when the correlation engine is needed before the path agent created
// it or after it let it go. Thrown on the caller's thread.
#pragma once

#include "util/BaseException.h"

namespace agent {

class CorrelationNotInitializedException : public util::BaseException {
public:
    using util::BaseException::BaseException;
    const char* getName() const override { return "CorrelationNotInitializedException"; }
};

}  // namespace agent

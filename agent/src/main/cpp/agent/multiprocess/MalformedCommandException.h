// Raised by a command decoder when a body does not hold what it declares (a
// length past the frame's end, an unsupported attribute case). The companion's
// dispatch drops the frame and reports such frames at most once per interval.
#pragma once

#include "util/BaseException.h"

namespace agent {
namespace multiprocess {

class MalformedCommandException : public util::BaseException {
public:
    using BaseException::BaseException;
    const char* getName() const override { return "MalformedCommandException"; }
};

}  // namespace multiprocess
}  // namespace agent

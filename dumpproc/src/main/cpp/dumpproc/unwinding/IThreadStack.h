// What the suppression matching sees of a thread: its frames, innermost first.
#pragma once

#include <vector>

#include "dumpproc/unwinding/StackFrameInfo.h"

namespace dumpproc {

class IThreadStack {
public:
    virtual ~IThreadStack() = default;
    virtual std::vector<StackFrameInfo> getStackFrameInfos() const = 0;
};

}  // namespace dumpproc

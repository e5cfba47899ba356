// What the suppression matching sees of a stack frame.
#pragma once

#include "dumpproc/unwinding/StackFrameInfo.h"

namespace dumpproc {

class IStackFrameInfo {
public:
    virtual ~IStackFrameInfo() = default;
    virtual StackFrameInfo getStackFrameInfo() const = 0;
};

}  // namespace dumpproc

// One thread of a crashed process: its frames, innermost first, why the
// unwinding stopped and the bounds of its stack. Owns its frames; the thread
// list owns the Thread records. Filled and read on the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "dumpproc/unwinding/IThreadStack.h"
#include "dumpproc/unwinding/StackFrame.h"

namespace dumpproc {

const size_t MAX_THREAD_FRAMES = 50;

class Thread : public IThreadStack {
public:
    std::vector<StackFrameInfo> getStackFrameInfos() const override {
        std::vector<StackFrameInfo> infos;
        infos.reserve(frames.size());
        for (const StackFrame& frame : frames) infos.push_back(frame.getStackFrameInfo());
        return infos;
    }

    std::vector<StackFrame> frames;
    // The negative error of a failed register read, else the last step's
    // result (0 at the end of the stack or at the frame limit).
    int32_t endCode = 0;
    bool stackOverflow = false;
    uint64_t stackSize = 0;
    uint64_t stackLow = 0;
    uint64_t stackHigh = 0;
};

}  // namespace dumpproc

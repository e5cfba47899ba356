// One frame of an unwound thread: instruction and stack pointer, the module
// whose range holds the instruction pointer and the function with the offset
// into it. Owned by its Thread; filled and read on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "dumpproc/unwinding/IStackFrameInfo.h"

namespace dumpproc {

const char UNKNOWN_NAME[] = "<unknown>";
const char IMAGEBASE_NAME[] = "<imagebase>";

class StackFrame : public IStackFrameInfo {
public:
    StackFrameInfo getStackFrameInfo() const override { return {module, function, offset, true}; }

    uint64_t ip = 0;
    uint64_t sp = 0;
    // Path of the mapped file holding ip, or "<unknown>".
    std::string module = UNKNOWN_NAME;
    // Demangled function name, the raw name, "<imagebase>" (offset from the
    // module's start) or "<unknown>".
    std::string function = UNKNOWN_NAME;
    uint64_t offset = 0;
};

}  // namespace dumpproc

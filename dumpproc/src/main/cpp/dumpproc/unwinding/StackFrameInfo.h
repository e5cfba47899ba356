// The comparable description of one stack frame: module, function and offset,
// for suppression rules and for the frames of a thread. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace dumpproc {

struct StackFrameInfo {
    std::string module;
    std::string function;
    uint64_t offset = 0;
    // A description that is not valid equals nothing.
    bool valid = false;
};

}  // namespace dumpproc

// Names one frame with libunwind's procedure information (local unwinding).
// Stateless; any thread.
#pragma once

#include "util/stacktrace/StackFrame.h"

namespace util {
namespace stacktrace {

class LibUnwindResolver {
public:
    // Sets symbol and symbol address when libunwind knows the enclosing procedure;
    // leaves the frame as it was otherwise. Throws std::runtime_error when a
    // libunwind call fails.
    static void resolve(StackFrame& frame);
};

}  // namespace stacktrace
}  // namespace util

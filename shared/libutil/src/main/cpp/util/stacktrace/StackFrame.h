// One resolved frame of a captured stack trace and its one-line text form.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace util {
namespace stacktrace {

struct StackFrame {
    uint64_t programCounter = 0;
    std::string module;       // path of the loaded object, "unknown" when none holds the address
    uint64_t moduleBase = 0;  // load address of that object, 0 when unknown
    std::string symbol;       // enclosing function, empty when unknown
    uint64_t symbolAddress = 0;
    std::string sourceFile;  // empty when unknown
    uint32_t line = 0;       // 0 when unknown
};

using Frame = StackFrame;

// "module(symbol+0xoff) [0xrel] file:line"; fullPaths keeps the module and source
// paths whole instead of their last component.
std::string formatFrame(const StackFrame& frame, bool fullPaths);

}  // namespace stacktrace
}  // namespace util

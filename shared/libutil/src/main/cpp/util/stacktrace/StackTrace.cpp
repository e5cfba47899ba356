#include "util/stacktrace/StackTrace.h"

#include <memory>
#include <sstream>

#include "util/stacktrace/LibUnwindResolver.h"
#include "util/stacktrace/StackTraceImpl.h"

namespace util {
namespace stacktrace {

std::string StackTrace::toString(const std::string& prefix, bool detailed, bool fullPaths) const {
    std::ostringstream text;
    for (const StackFrame& frame : getFrames(detailed)) {
        text << prefix << formatFrame(frame, fullPaths) << "\n";
        text.flush();
    }
    return text.str();
}

// noinline keeps the frame counts exact: create and the constructor are frames
// of their own.
__attribute__((noinline)) StackTrace* create(int skip, int maxFrames) {
    return new StackTraceImpl<LibUnwindResolver>(skip + 1, maxFrames);
}

__attribute__((noinline)) bool getCurrentStackTrace(std::string& target, const char* prefix, bool detailed,
                                                    bool fullPaths, int skip, int maxFrames) {
    std::unique_ptr<StackTrace> trace(create(skip + 1, maxFrames));
    if (!trace) {
        target.clear();
        return false;
    }
    target = trace->toString(prefix != nullptr ? prefix : "", detailed, fullPaths);
    return true;
}

}  // namespace stacktrace
}  // namespace util

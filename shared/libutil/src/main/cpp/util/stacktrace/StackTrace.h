// A stack trace of the thread that created it: raw return addresses captured at
// once, resolved to frames and text only when asked. Owned by its creator (the
// exceptions share theirs); getFrames and toString may run on any thread.
#pragma once

#include <string>
#include <vector>

#include "util/stacktrace/StackFrame.h"

namespace util {
namespace stacktrace {

class StackTrace {
public:
    virtual ~StackTrace() = default;

    // Resolves the kept addresses anew, innermost first. resolveNames asks the
    // unwinder for procedure names and demangles; otherwise dladdr's raw names.
    virtual std::vector<StackFrame> getFrames(bool resolveNames) const = 0;

    // One line per frame: prefix, frame text, newline.
    std::string toString(const std::string& prefix, bool detailed, bool fullPaths) const;
};

// Captures the calling thread's stack; the first frame kept is the skip-th
// caller of the function that calls create (1: its caller), at most maxFrames.
// Never returns null; throws std::bad_alloc when memory runs out.
StackTrace* create(int skip, int maxFrames);

// Captures the stack now and stores its text in target; the caller of this
// function is the first frame when skip is 0. False (target cleared) without a trace.
bool getCurrentStackTrace(std::string& target, const char* prefix, bool detailed, bool fullPaths, int skip,
                          int maxFrames);

}  // namespace stacktrace
}  // namespace util

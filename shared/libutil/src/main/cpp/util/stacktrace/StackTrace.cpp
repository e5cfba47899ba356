#include "util/stacktrace/StackTrace.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <memory>
#include <mutex>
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

namespace {
// libunwind sets itself up on the first cursor and checks whether it did
// without a lock: two threads' first traces, or first exceptions where
// libunwind unwinds them, would race. One cursor made once, when the program
// or library is loaded and again before any trace, leaves every later check
// reading a settled value.
void setUpUnwinderOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        unw_context_t context;
        unw_cursor_t cursor;
        if (unw_getcontext(&context) == 0) static_cast<void>(unw_init_local(&cursor, &context));
    });
}

[[maybe_unused]] const bool unwinderSetUpAtLoad = (setUpUnwinderOnce(), true);
}  // namespace

// noinline keeps the frame counts exact: create and the constructor are frames
// of their own.
__attribute__((noinline)) StackTrace* create(int skip, int maxFrames) {
    setUpUnwinderOnce();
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

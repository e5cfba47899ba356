/*
 * Formats log lines on the caller's stack and passes them to one process-wide callback, dropping
 * them before any formatting when no callback is set or the level is refused.
 */
#include "processgroupid/ProcessGroupIdLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace processgroupid {

namespace {

// Atomics only so that a reader on another thread sees a whole pointer; the
// three are still installed together by one thread.
std::atomic<ProcessGroupIdIsEnabledCallback> isEnabledCallback{nullptr};
std::atomic<ProcessGroupIdLogCallback> logCallback{nullptr};
std::atomic<void*> logContext{nullptr};

}  // namespace

void processgroupid_setLogCallbacks(ProcessGroupIdIsEnabledCallback isEnabled, ProcessGroupIdLogCallback log,
                                    void* context) {
    isEnabledCallback.store(isEnabled);
    logCallback.store(log);
    logContext.store(context);
}

bool processgroupid_isLogEnabled(int level) {
    if (logCallback.load() == nullptr) return false;
    ProcessGroupIdIsEnabledCallback isEnabled = isEnabledCallback.load();
    // Without a filter callback every level passes, so a sink may install the log callback alone.
    return isEnabled == nullptr || isEnabled(level, logContext.load());
}

void processgroupid_log(int level, const char* format, ...) {
    if (!processgroupid_isLogEnabled(level)) return;
    // Loaded once, so the pointer tested is the one called even if the sink changed after the
    // level check.
    ProcessGroupIdLogCallback log = logCallback.load();
    if (log == nullptr) return;
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    int written = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // A negative count is a formatting error that leaves the buffer unreliable; the sink then gets
    // an empty line.
    if (written < 0) text[0] = '\0';
    log(level, text, logContext.load());
}

}  // namespace processgroupid

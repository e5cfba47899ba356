// A log with a runtime debug switch: getLog() hands out the log only while the
// flag is on, so debug output costs one flag read when it is off. The log and
// the flag are not owned; the flag may change at any time from any thread.
#pragma once

#include <atomic>

namespace util {
class Log;

namespace osapi {

class DebugLogger {
public:
    DebugLogger(Log* log = nullptr, const std::atomic<bool>* debugFlag = nullptr) : log(log), debugFlag(debugFlag) {}
    virtual ~DebugLogger() = default;

    // The log while the debug flag is on, else null.
    Log* getLog() const {
        const std::atomic<bool>* flag = debugFlag.load(std::memory_order_acquire);
        if (flag == nullptr || !flag->load(std::memory_order_relaxed)) return nullptr;
        return log.load(std::memory_order_acquire);
    }

protected:
    std::atomic<Log*> log;
    std::atomic<const std::atomic<bool>*> debugFlag;
};

}  // namespace osapi
}  // namespace util

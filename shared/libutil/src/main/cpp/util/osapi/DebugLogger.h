// A log with a runtime debug switch: getLog() hands out the log only while the
// flag is on, so debug output costs one flag read when it is off. The log is
// not owned; the flag is a registry handle kept alive here. Readers may call
// from any thread; the setters are meant for the owner's set-up.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "util/FlagRegistry.h"
#include "util/LockGuard.h"
#include "util/SpinLock.h"

namespace util {
class Log;

namespace osapi {

class DebugLogger {
public:
    explicit DebugLogger(Log* log = nullptr, const FlagRegistry::BoolHandle& debugFlag = FlagRegistry::BoolHandle())
        : log_(log) {
        setDebugFlag(debugFlag);
    }
    virtual ~DebugLogger() = default;
    DebugLogger(const DebugLogger&) = delete;
    DebugLogger& operator=(const DebugLogger&) = delete;

    // The log while the debug flag is on, else null.
    Log* getLog() const {
        const util::detail::AtomicSynchronizedVariable<bool>* flag = debugFlag_.load(std::memory_order_acquire);
        if (flag == nullptr || !flag->get()) return nullptr;
        return log_.load(std::memory_order_acquire);
    }

    // The log whatever the debug flag says.
    Log* getUngatedLog() const { return log_.load(std::memory_order_acquire); }
    // The handle of the current debug flag (empty when none), so that another
    // logger can share this one's switch.
    FlagRegistry::BoolHandle getDebugFlag() const {
        util::LockGuard guard(flagsLock_);
        const util::detail::AtomicSynchronizedVariable<bool>* current = debugFlag_.load(std::memory_order_acquire);
        for (const FlagRegistry::BoolHandle& flag : retainedFlags_) {
            if (flag.get() == current) return flag;
        }
        return FlagRegistry::BoolHandle();
    }

    void setLog(Log* newLog) { log_.store(newLog, std::memory_order_release); }
    // A replaced flag stays alive with this logger, so that a concurrent
    // reader never sees it freed.
    void setDebugFlag(const FlagRegistry::BoolHandle& flag) {
        util::LockGuard guard(flagsLock_);
        if (flag) retainedFlags_.push_back(flag);
        debugFlag_.store(flag.get(), std::memory_order_release);
    }

protected:
    std::atomic<Log*> log_;

private:
    std::atomic<const util::detail::AtomicSynchronizedVariable<bool>*> debugFlag_{nullptr};
    mutable SpinLock flagsLock_;
    std::vector<FlagRegistry::BoolHandle> retainedFlags_ KESTROVA_GUARDED_BY(flagsLock_);
};

}  // namespace osapi
}  // namespace util

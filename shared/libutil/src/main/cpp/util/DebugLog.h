// The log handle of the cloud, container, PaaS and hypervisor detections: a log
// (may be null) and a debug switch read from a boolean runtime flag each time
// it is tested. Owned by the detection's caller; any thread may use it.
#pragma once

#include <cstdarg>

#include "util/FlagRegistry.h"
#include "util/Log.h"

namespace util {

class DebugLog {
public:
    // A null switch counts as off.
    DebugLog(Log* log, FlagRegistry::BoolHandle debugSwitch) : log_(log), switch_(std::move(debugSwitch)) {}

    Log* getLog() const { return log_; }
    bool isDebugOn() const { return switch_ && switch_->get(); }

    // Level 7 (debug) needs the switch on; every level needs the log and its threshold.
    bool isLoggable(int level) const {
        if (log_ == nullptr || !log_->isEnabled(level)) return false;
        return level != Log::LOG_DEBUG || isDebugOn();
    }

    // Requires: the caller has tested isLoggable(level).
    void logf(int level, const char* format, ...) const __attribute__((format(printf, 3, 4))) {
        if (log_ == nullptr) return;
        va_list arguments;
        va_start(arguments, format);
        log_->vlog(level, format, arguments);
        va_end(arguments);
    }

private:
    Log* log_;
    FlagRegistry::BoolHandle switch_;
};

}  // namespace util

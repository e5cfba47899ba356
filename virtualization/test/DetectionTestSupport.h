// What the detections' tests share: the loopback metadata server, a debug
// log with its switch on, and environment variables set for one scope.
#pragma once

#include <string>

#include "MetadataServer.h"
#include "testsupport/RecordingLog.h"
#include "util/DebugLog.h"
#include "util/Environment.h"
#include "util/FlagRegistry.h"

// A detection log whose debug switch is on, recording every line.
struct DebugFixture {
    testsupport::RecordingLog log;
    util::FlagRegistry flags;
    util::DebugLog debugLog{&log, flags.getBoolFlag("debugVirtualizationDetectionNative", true)};
};

// An environment variable set (or unset, for a null value) through the
// agent's environment for one scope, then restored.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        const char* old = util::environment::getenv(name);
        if (old != nullptr) old_ = old, hadValue_ = true;
        if (value != nullptr) {
            util::environment::setenv(name, value, 1);
        } else {
            util::environment::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (hadValue_) {
            util::environment::setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            util::environment::unsetenv(name_.c_str());
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadValue_ = false;
};

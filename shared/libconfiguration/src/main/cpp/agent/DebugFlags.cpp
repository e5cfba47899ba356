/*
 * Records debug switches by name and passes each change on to the flag registry, the listeners and
 * the log. setFlag first compares with the record, so a repeated value stops there. The record and
 * its start-up copy share flagsLock_, while the listeners have a separate lock.
 */
#include "agent/DebugFlags.h"

#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/ReadLockGuard.h"

namespace agent {

// Members are initialized in the order of their declaration, so flagRegistry_ must stay declared
// ahead of the handles, whose registerFlag calls read it.
DebugFlags::DebugFlags(util::Log* log, util::FlagRegistry* flagRegistry)
    : log_(log),
      flagRegistry_(flagRegistry),
      debugTaggingADK_(registerFlag("debugTaggingADKNative")),
      debugBootstrap_(registerFlag("debugBootstrapNative")),
      debugExtendedLog_(registerFlag("debugExtendedLogNative")),
      debugInstrumentation_(registerFlag("debugInstrumentationNative")),
      debugInstrumentationVerbose_(registerFlag("debugInstrumentationVerboseNative")),
      debugFilter_(registerFlag("debugFilterNative")),
      debugDumpClasses_(registerFlag("debugDumpClassesNative")),
      debugCommunication_(registerFlag("debugCommunicationNative")),
      debugHttp_(registerFlag("debugHttpNative")),
      debugClusterTime_(registerFlag("debugClusterTimeNative")) {}

DebugFlags::~DebugFlags() = default;

util::FlagRegistry::BoolHandle DebugFlags::registerFlag(const char* name) {
    // An empty handle later reads as false.
    if (flagRegistry_ == nullptr) return util::FlagRegistry::BoolHandle();
    return flagRegistry_->getBoolFlag(name, false);
}

// For the technology "Native", "debugHttpNative" passes and "debugHttp" does not. The size check
// keeps the subtraction from wrapping.
bool DebugFlags::isDebugFlag(const std::string& name) const {
    const std::string technology = getTechnologyName();
    if (name.size() < technology.size()) return false;
    if (name.compare(name.size() - technology.size(), technology.size(), technology) != 0) return false;
    return name.compare(0, 5, "debug") == 0;
}

bool DebugFlags::setFlag(const std::string& name, bool value, void* context, bool asDefault, int32_t priority) {
    {
        util::LockGuard guard(flagsLock_);
        auto found = flags_.find(name);
        // A first false is not a repeat: the name is missing from the record, so listeners are
        // told.
        if (found != flags_.end() && found->second == value) return false;
        flags_[name] = value;
    }
    // The registry decides by priority whether the shared value changes.
    if (flagRegistry_ != nullptr) flagRegistry_->setBoolFlag(name, value, asDefault, priority);
    {
        util::ReadLockGuard hold(listenersLock_);
        // The record's lock is free again here, so a listener may call getFlags. It must not call
        // addListener, which would wait for this very loop to end.
        for (const Listener& listener : listeners_) listener(name, value, context);
    }
    KESTROVA_LOGF(log_, util::Log::LOG_INFO, "%s debug flag: %s", value ? "enabled" : "disabled", name.c_str());
    return true;
}

void DebugFlags::snapshotStartupFlags() {
    util::LockGuard guard(flagsLock_);
    startupFlags_ = flags_;
}

std::map<std::string, bool> DebugFlags::getFlags() const {
    util::LockGuard guard(flagsLock_);
    return flags_;
}

std::map<std::string, bool> DebugFlags::getStartupFlags() const {
    util::LockGuard guard(flagsLock_);
    return startupFlags_;
}

void DebugFlags::addListener(const Listener& listener) {
    util::LockGuard guard(listenersLock_);
    listeners_.push_back(listener);
}

}  // namespace agent

#include "agent/DebugFlags.h"

#include <mutex>

#include "util/Log.h"

namespace agent {

DebugFlags::DebugFlags(util::Log* log, util::FlagRegistry* flagRegistry)
    : log(log),
      flagRegistry(flagRegistry),
      debugTaggingADK(registerFlag("debugTaggingADKNative")),
      debugBootstrap(registerFlag("debugBootstrapNative")),
      debugExtendedLog(registerFlag("debugExtendedLogNative")),
      debugInstrumentation(registerFlag("debugInstrumentationNative")),
      debugInstrumentationVerbose(registerFlag("debugInstrumentationVerboseNative")),
      debugFilter(registerFlag("debugFilterNative")),
      debugDumpClasses(registerFlag("debugDumpClassesNative")),
      debugCommunication(registerFlag("debugCommunicationNative")),
      debugHttp(registerFlag("debugHttpNative")),
      debugClusterTime(registerFlag("debugClusterTimeNative")) {}

DebugFlags::~DebugFlags() = default;

util::FlagRegistry::BoolHandle DebugFlags::registerFlag(const char* name) {
    if (flagRegistry == nullptr) return util::FlagRegistry::BoolHandle();
    return flagRegistry->getBoolFlag(name, false);
}

bool DebugFlags::isDebugFlag(const std::string& name) const {
    const std::string technology = getTechnologyName();
    if (name.size() < technology.size()) return false;
    if (name.compare(name.size() - technology.size(), technology.size(), technology) != 0) return false;
    return name.compare(0, 5, "debug") == 0;
}

bool DebugFlags::setFlag(const std::string& name, bool value, void* context, bool asDefault, int32_t priority) {
    auto found = flags.find(name);
    if (found != flags.end() && found->second == value) return false;
    flags[name] = value;
    // The registry decides by priority whether the shared value changes.
    if (flagRegistry != nullptr) flagRegistry->setBoolFlag(name, value, asDefault, priority);
    {
        std::shared_lock<std::shared_mutex> guard(listenersLock);
        for (const Listener& listener : listeners) listener(name, value, context);
    }
    KESTROVA_LOGF(log, util::Log::LOG_INFO, "%s debug flag: %s", value ? "enabled" : "disabled", name.c_str());
    return true;
}

void DebugFlags::snapshotStartupFlags() { startupFlags = flags; }

void DebugFlags::addListener(const Listener& listener) {
    std::unique_lock<std::shared_mutex> guard(listenersLock);
    listeners.push_back(listener);
}

}  // namespace agent

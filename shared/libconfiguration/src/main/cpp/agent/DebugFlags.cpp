#include "agent/DebugFlags.h"

#include <mutex>

#include "util/Log.h"

namespace agent {

namespace {

// Holds the read side of a lock for a scope, released also when a listener throws.
class ReadHold {
public:
    explicit ReadHold(util::Lock& lock) : lock(lock) { lock.lockRead(); }
    ~ReadHold() { lock.unlockRead(); }
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;

private:
    util::Lock& lock;
};

}  // namespace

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
    {
        std::lock_guard<std::mutex> guard(flagsLock);
        auto found = flags.find(name);
        if (found != flags.end() && found->second == value) return false;
        flags[name] = value;
    }
    // The registry decides by priority whether the shared value changes.
    if (flagRegistry != nullptr) flagRegistry->setBoolFlag(name, value, asDefault, priority);
    {
        ReadHold hold(listenersLock);
        for (const Listener& listener : listeners) listener(name, value, context);
    }
    KESTROVA_LOGF(log, util::Log::LOG_INFO, "%s debug flag: %s", value ? "enabled" : "disabled", name.c_str());
    return true;
}

void DebugFlags::snapshotStartupFlags() {
    std::lock_guard<std::mutex> guard(flagsLock);
    startupFlags = flags;
}

std::map<std::string, bool> DebugFlags::getFlags() const {
    std::lock_guard<std::mutex> guard(flagsLock);
    return flags;
}

std::map<std::string, bool> DebugFlags::getStartupFlags() const {
    std::lock_guard<std::mutex> guard(flagsLock);
    return startupFlags;
}

void DebugFlags::addListener(const Listener& listener) {
    listenersLock.lock();
    try {
        listeners.push_back(listener);
    } catch (...) {
        listenersLock.unlock();
        throw;
    }
    listenersLock.unlock();
}

}  // namespace agent

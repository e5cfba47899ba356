// The agent's named debug switches: registers its own flags in the flag
// registry, records which flags configuration has set (and the snapshot taken
// at start-up), tells listeners and logs each change. Owned by the agent's
// configuration. setFlag may run on several threads at once; listeners are
// called under the read side of a lock, so adding one waits for running calls.
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>

#include "util/FlagRegistry.h"

namespace util {
class Log;
}

namespace agent {

class DebugFlags : private boost::noncopyable {
public:
    // Called with the flag's name, its new value and the caller's context.
    typedef boost::function<void(const std::string&, bool, void*)> Listener;

    // Both pointers are not owned and may be null.
    DebugFlags(util::Log* log, util::FlagRegistry* flagRegistry);
    virtual ~DebugFlags();
    // The technology whose debug flags this agent owns; flag names end with it.
    virtual std::string getTechnologyName() const { return "Undefined"; }

    bool isDebugFlag(const std::string& name) const;
    // Stores the value, sets the registry flag, tells the listeners and logs;
    // false, with nothing done, when the flag already holds that value here.
    // An empty listener raises boost::bad_function_call.
    bool setFlag(const std::string& name, bool value, void* context, bool asDefault, int32_t priority);
    void snapshotStartupFlags();
    void addListener(const Listener& listener);

    const std::map<std::string, bool>& getFlags() const { return flags; }
    const std::map<std::string, bool>& getStartupFlags() const { return startupFlags; }

    // The current values of the agent's own flags, read through the registry.
    bool isDebugTaggingADK() const { return read(debugTaggingADK); }
    bool isDebugBootstrap() const { return read(debugBootstrap); }
    bool isDebugExtendedLog() const { return read(debugExtendedLog); }
    bool isDebugInstrumentation() const { return read(debugInstrumentation); }
    bool isDebugInstrumentationVerbose() const { return read(debugInstrumentationVerbose); }
    bool isDebugFilter() const { return read(debugFilter); }
    bool isDebugDumpClasses() const { return read(debugDumpClasses); }
    bool isDebugCommunication() const { return read(debugCommunication); }
    bool isDebugHttp() const { return read(debugHttp); }
    bool isDebugClusterTime() const { return read(debugClusterTime); }

private:
    static bool read(const util::FlagRegistry::BoolHandle& handle) { return handle && handle->get(); }
    util::FlagRegistry::BoolHandle registerFlag(const char* name);

    std::vector<Listener> listeners;
    // Reader-preferring, as glibc's default read-write lock is.
    mutable std::shared_mutex listenersLock;
    std::map<std::string, bool> flags;
    std::map<std::string, bool> startupFlags;
    util::Log* log;
    util::FlagRegistry* flagRegistry;
    util::FlagRegistry::BoolHandle debugTaggingADK;
    util::FlagRegistry::BoolHandle debugBootstrap;
    util::FlagRegistry::BoolHandle debugExtendedLog;
    util::FlagRegistry::BoolHandle debugInstrumentation;
    util::FlagRegistry::BoolHandle debugInstrumentationVerbose;
    util::FlagRegistry::BoolHandle debugFilter;
    util::FlagRegistry::BoolHandle debugDumpClasses;
    util::FlagRegistry::BoolHandle debugCommunication;
    util::FlagRegistry::BoolHandle debugHttp;
    util::FlagRegistry::BoolHandle debugClusterTime;
};

}  // namespace agent

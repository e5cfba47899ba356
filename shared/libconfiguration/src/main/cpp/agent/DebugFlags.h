// The agent's named debug switches: registers its own flags in the flag
// registry, records which flags configuration has set (and the snapshot taken
// at start-up), tells listeners and logs each change. Owned by the agent's
// configuration. setFlag may run on several threads at once (server option maps
// arrive on the dispatcher's thread): the recorded flags have a lock of their
// own, and listeners are called under the read side of another, so adding one
// waits for running calls.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>

#include "util/FlagRegistry.h"
#include "util/StdMutex.h"
#include "util/TypedReadWriteLock.h"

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

    // Copies, taken under the lock.
    std::map<std::string, bool> getFlags() const;
    std::map<std::string, bool> getStartupFlags() const;

    // The current values of the agent's own flags, read through the registry.
    bool isDebugTaggingADK() const { return read(debugTaggingADK_); }
    bool isDebugBootstrap() const { return read(debugBootstrap_); }
    bool isDebugExtendedLog() const { return read(debugExtendedLog_); }
    bool isDebugInstrumentation() const { return read(debugInstrumentation_); }
    bool isDebugInstrumentationVerbose() const { return read(debugInstrumentationVerbose_); }
    bool isDebugFilter() const { return read(debugFilter_); }
    bool isDebugDumpClasses() const { return read(debugDumpClasses_); }
    bool isDebugCommunication() const { return read(debugCommunication_); }
    bool isDebugHttp() const { return read(debugHttp_); }
    bool isDebugClusterTime() const { return read(debugClusterTime_); }

private:
    [[nodiscard]] static bool read(const util::FlagRegistry::BoolHandle& handle) { return handle && handle->get(); }
    util::FlagRegistry::BoolHandle registerFlag(const char* name);

    // Readers call the listeners; a registration writes.
    util::TypedReadWriteLock<util::READER_PRIORITY> listenersLock_;
    std::vector<Listener> listeners_ KESTROVA_GUARDED_BY(listenersLock_);
    mutable util::StdMutex flagsLock_;
    std::map<std::string, bool> flags_ KESTROVA_GUARDED_BY(flagsLock_);
    std::map<std::string, bool> startupFlags_ KESTROVA_GUARDED_BY(flagsLock_);
    util::Log* log_;
    util::FlagRegistry* flagRegistry_;
    util::FlagRegistry::BoolHandle debugTaggingADK_;
    util::FlagRegistry::BoolHandle debugBootstrap_;
    util::FlagRegistry::BoolHandle debugExtendedLog_;
    util::FlagRegistry::BoolHandle debugInstrumentation_;
    util::FlagRegistry::BoolHandle debugInstrumentationVerbose_;
    util::FlagRegistry::BoolHandle debugFilter_;
    util::FlagRegistry::BoolHandle debugDumpClasses_;
    util::FlagRegistry::BoolHandle debugCommunication_;
    util::FlagRegistry::BoolHandle debugHttp_;
    util::FlagRegistry::BoolHandle debugClusterTime_;
};

}  // namespace agent

// The one object through which the agent queries the operating system: one
// module per area, each behind its interface, plus the log and debug switch
// the modules write through. Shared by reference count; any thread may query.
// The logger setters are meant for the agent's set-up, before queries start.
#pragma once

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "util/osapi/ConfigDebugLogger.h"

namespace util {
namespace osapi {
class ICpu;
class IDisk;
class ILibrary;
class IMemory;
class INetwork;
class IProcess;
class ISystem;
class IThread;
}  // namespace osapi

class OsApi : public osapi::ConfigDebugLogger {
public:
    // Any argument may be null. `root` is the directory below which /proc,
    // /sys and /etc are read (empty: the live system).
    static boost::shared_ptr<OsApi> create(FlagRegistry* flagRegistry = nullptr, Log* log = nullptr,
                                           const FlagRegistry::BoolHandle& debugFlag = FlagRegistry::BoolHandle(),
                                           const std::string& root = std::string());
    ~OsApi() override;
    OsApi(const OsApi&) = delete;
    OsApi& operator=(const OsApi&) = delete;

    osapi::ICpu* getCpu() const { return cpu_.get(); }
    osapi::IDisk* getDisk() const { return disk_.get(); }
    osapi::ILibrary* getLibrary() const { return library_.get(); }
    osapi::IMemory* getMemory() const { return memory_.get(); }
    osapi::INetwork* getNetwork() const { return network_.get(); }
    osapi::IProcess* getProcess() const { return process_.get(); }
    osapi::ISystem* getSystem() const { return system_.get(); }
    osapi::IThread* getThread() const { return thread_.get(); }

    // The agent log, not gated by the debug flag.
    Log* getAgentLog() const { return log_.load(std::memory_order_acquire); }
    const std::string& getRoot() const { return root_; }

private:
    OsApi(FlagRegistry* flagRegistry, Log* log, const FlagRegistry::BoolHandle& debugFlag, const std::string& root);

    const std::string root_;
    // Created in this order, destroyed in the reverse order.
    std::unique_ptr<osapi::ICpu> cpu_;
    std::unique_ptr<osapi::IDisk> disk_;
    std::unique_ptr<osapi::ILibrary> library_;
    std::unique_ptr<osapi::IMemory> memory_;
    std::unique_ptr<osapi::INetwork> network_;
    std::unique_ptr<osapi::IProcess> process_;
    std::unique_ptr<osapi::ISystem> system_;
    std::unique_ptr<osapi::IThread> thread_;
};

}  // namespace util

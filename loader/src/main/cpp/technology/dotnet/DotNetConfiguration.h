// The loader configuration of the .NET profiler entry: the base options plus
// the .NET agent's own (process identity, activation, exclusions, watchdog
// rate, keeping the profiler library), filled from the variable
// "DOTNET_OPTIONS_<pid>", with the .NET debug flags. Built on the stack of the
// first DllGetClassObject and used by that thread.
#pragma once

#include <cstdint>

#include "agent/Configuration.h"

namespace technology {
namespace dotnet {

class DotNetConfiguration : public agent::Configuration {
public:
    // log and flagRegistry are not owned and may be null.
    DotNetConfiguration(util::Log* log, util::FlagRegistry* flagRegistry);

    void buildOptionTable(agent::OptionTable& table) override;

    // The name of the variable that holds this process's option text.
    static std::string optionVariableName(long processId);
    // Applies the option text of "DOTNET_OPTIONS_<pid>" (logged with its
    // secrets masked) with priority 20; an empty agent name becomes "unnamed".
    void readOptionsFromEnvironment();

    bool isActive() const { return active_; }
    const util::String& getExec() const { return exec_; }
    const util::String& getPath() const { return path_; }
    const util::String& getCmdline() const { return cmdline_; }
    const util::String& getBlacklist() const { return blacklist_; }
    const util::String& getExcludedAssemblies() const { return excludedAssemblies_; }
    std::int64_t getAutoSensorWatchdogRateMs() const { return static_cast<std::int64_t>(autoSensorWatchdogRateMs_); }
    bool isKeepDllInMemory() const { return keepDllInMemory_; }

private:
    util::String exec_;
    util::String path_;
    util::String cmdline_;
    bool active_;
    util::String blacklist_;
    util::String excludedAssemblies_;
    std::uint64_t autoSensorWatchdogRateMs_;
    bool keepDllInMemory_;
};

}  // namespace dotnet
}  // namespace technology

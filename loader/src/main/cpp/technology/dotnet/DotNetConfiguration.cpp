/*
 * Extends the base option handling with the .NET options and fills them for the current process.
 * The constructor sets the defaults and swaps in the .NET debug flags, buildOptionTable maps
 * option names to fields, and readOptionsFromEnvironment fetches the process's variable and parses
 * it. Until option text has been parsed, the getters show the defaults.
 */
#include "technology/dotnet/DotNetConfiguration.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "agent/OptionTable.h"
#include "agent/SecretMasking.h"
#include "technology/dotnet/DotNetDebugFlags.h"
#include "util/Environment.h"
#include "util/Log.h"

namespace technology {
namespace dotnet {

DotNetConfiguration::DotNetConfiguration(util::Log* log, util::FlagRegistry* flagRegistry)
    : agent::Configuration(log, agent::AGENT_TYPE_DOTNET, flagRegistry),
      active_(false),
      autoSensorWatchdogRateMs_(100),
      keepDllInMemory_(true) {
    // Done in the body because the base must exist before its flags can be replaced; ownership of
    // the new object passes to it.
    replaceDebugFlags(std::unique_ptr<agent::DebugFlags>(new DotNetDebugFlags(log, flagRegistry)));
}

void DotNetConfiguration::buildOptionTable(agent::OptionTable& table) {
    agent::Configuration::buildOptionTable(table);
    table.add("exec", agent::OptionEntry::text("", exec_));
    table.add("path", agent::OptionEntry::text("", path_));
    table.add("cmdline", agent::OptionEntry::text("", cmdline_));
    table.add("active", agent::OptionEntry::boolean("AGENTACTIVE", active_));
    table.add("blacklist", agent::OptionEntry::text("BLACKLIST", blacklist_));
    table.add("excludedassemblies", agent::OptionEntry::text("EXCLUDEDASSEMBLIES", excludedAssemblies_));
    table.add("autosensorwatchdogratems",
              agent::OptionEntry::scaled("AUTOSENSORWATCHDOGRATEMS", autoSensorWatchdogRateMs_, 1));
    table.add("keepdllinmemory", agent::OptionEntry::boolean("KEEPDLLINMEMORY", keepDllInMemory_));
}

std::string DotNetConfiguration::optionVariableName(long processId) {
    return "DOTNET_OPTIONS_" + std::to_string(processId);
}

void DotNetConfiguration::readOptionsFromEnvironment() {
    // The pid is part of the name, so a child that inherits the environment does not pick up its
    // parent's options: pid 4711 looks for DOTNET_OPTIONS_4711.
    const std::optional<std::string> value = util::environment::get(optionVariableName(static_cast<long>(::getpid())));
    // A missing variable and an empty one are treated alike: nothing is logged and an empty string
    // is parsed.
    const std::string options = value ? *value : std::string();
    util::Log* log = getLog();
    if (!options.empty() && log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
        log->logf(util::Log::LOG_INFO, "Using option string: %s", agent::maskSecretText(options).c_str());
    }
    (void)parseOptionString(options.c_str(), 20);
    // Comes after the parse, so a name given in the options is kept.
    if (getAgentName().isEmpty()) setAgentName(util::String("unnamed"));
}

}  // namespace dotnet
}  // namespace technology

// The loader configuration of the native SDK entry points: named after the
// process's executable, filled from the SDK's argument vector. Built on the
// stack of one entry call and used by that thread.
#pragma once

#include <string>
#include <vector>

#include "agent/Configuration.h"

namespace technology {
namespace sdk {

class SDKConfiguration : public agent::Configuration {
public:
    // The agent name is the executable's file name ("unnamed" when
    // /proc/self/exe cannot be read). log and flagRegistry are not owned and
    // may be null.
    SDKConfiguration(util::Log* log, util::FlagRegistry* flagRegistry);
};

// Applies "key=value" arguments to the configuration (environment values win
// when environmentFirst). Throws std::invalid_argument "too many arguments"
// beyond 2147483647 arguments.
void parseConfigurationArgs(agent::Configuration& configuration, const std::vector<std::string>& arguments,
                            bool environmentFirst);

}  // namespace sdk
}  // namespace technology

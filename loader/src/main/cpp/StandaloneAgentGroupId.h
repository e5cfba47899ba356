// The standalone process's process-group settings: one synchronous request to
// the monitoring server, its answer turned into a "[general]" settings text,
// and the process group computed under it and kept in the in-process store.
// Called by Bootstrap on the resolving thread; keeps nothing between calls.
#pragma once

#include <string>

#include "agent/AgentType.h"

struct Protocols__Messages__Configuration__StandaloneConfigurationResponse;

namespace agent {
class Configuration;
}
namespace util {
class FlagRegistry;
class Log;
}  // namespace util

// Does nothing for a process that is not standalone. Every failure ends in one
// info line "Did not get standalone groupid configuration:  ..."; never throws.
// Nothing it starts outlives the call. Requires: configuration not null.
void calculateStandaloneAgentGroupId(agent::AgentType agentType, util::Log* log, agent::Configuration* configuration,
                                     util::FlagRegistry& flagRegistry, const char* technologyVersion);

// "[general]" and one "name value" line per property whose name and value are
// both present, not empty and fit one line (no line break or zero byte; the
// name without blanks and not opening a section); "" for a response without
// properties (or none).
std::string buildStandaloneSettingsText(
    const Protocols__Messages__Configuration__StandaloneConfigurationResponse* response);

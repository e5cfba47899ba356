// The web agent state record: what the response compression of every request
// needs of the agent (its conditional log and the support-alert texts). Built
// once by the agent context; read-only afterwards, so any thread may read it.
#pragma once

#include <string>

namespace technology {
namespace ws {

class ConditionalLog;

struct AgentContextState {
    // The log is not owned.
    AgentContextState(ConditionalLog* agentLog, std::string alertsDirectory, std::string installerVersion,
                      std::string name)
        : log(agentLog),
          supportAlertsDirectory(std::move(alertsDirectory)),
          installerVersionText(std::move(installerVersion)),
          agentName(std::move(name)) {}

    ConditionalLog* log;
    std::string supportAlertsDirectory;
    std::string installerVersionText;
    std::string agentName;
};

}  // namespace ws
}  // namespace technology

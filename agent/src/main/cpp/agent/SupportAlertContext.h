// What a support-alert writer needs of the agent, gathered in one record by
// agent::Agent::getSupportAlertContext. A plain value; the pointers live as
// long as the agent.
#pragma once

#include <string>

namespace util {
class FlagRegistry;
class AgentLog;
}  // namespace util

namespace agent {

struct SupportAlertContext {
    std::string supportAlertsDirectory;
    std::string agentName;
    std::string installerVersion;
    util::FlagRegistry* flagRegistry = nullptr;
    util::AgentLog* log = nullptr;
    bool standalone = false;
};

}  // namespace agent

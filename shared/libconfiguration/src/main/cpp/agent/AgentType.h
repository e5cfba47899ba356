// The kinds of agents, with the names used in directory layouts. Plain constants.
#pragma once

namespace agent {

enum AgentType {
    AGENT_TYPE_UNKNOWN = 0,
    AGENT_TYPE_JAVA = 1,
    AGENT_TYPE_DOTNET = 2,
    AGENT_TYPE_SDK = 3,
    AGENT_TYPE_OS = 4,
    AGENT_TYPE_APACHE = 5,
    AGENT_TYPE_WSMB = 6,
    AGENT_TYPE_Z = 7,
    AGENT_TYPE_NETWORK = 8,
    AGENT_TYPE_IIS = 9,
    AGENT_TYPE_PHP = 10,
    AGENT_TYPE_NODEJS = 11,
    AGENT_TYPE_RUBY = 12,
    AGENT_TYPE_LOGANALYTICS = 13,
    AGENT_TYPE_PLUGIN = 14,
    AGENT_TYPE_NGINX = 15,
    AGENT_TYPE_PROCESS = 16,
    AGENT_TYPE_VARNISH = 17,
    AGENT_TYPE_UPDATER = 18,
    AGENT_TYPE_GO = 19,
    AGENT_TYPE_REMOTEPLUGIN = 20,
    AGENT_TYPE_PYTHON = 21
};

// "nodejs" for AGENT_TYPE_NODEJS; "unknown" for values outside the list.
const char* getAgentTypeName(AgentType type);
// The type of an exact (case-sensitive) name; false for null and unknown names.
// "unknown" itself is found (as AGENT_TYPE_UNKNOWN).
[[nodiscard]] bool findAgentType(const char* name, AgentType& type);

}  // namespace agent

// Where the host monitoring agent keeps its configuration: the base directory
// ("QV_VAR_CONFIG_DIR", default "/var/lib") and the agent configuration
// directory below it. Computed once per process; any thread may call these.
#pragma once

namespace util {

// The base directory; texts are valid for the life of the process.
const char* getConfigBaseDirectory();
// The base directory followed by "/corvaline/kestrova/agent/config".
const char* getAgentConfigDirectory();

}  // namespace util

// The agent's start-up information block: the banner (version, command line,
// platforms, log settings, library versions) and the texts it shows with
// secrets masked. Called by the agent's logAgentInfo on the host's thread;
// the text functions are plain and serve any thread.
#pragma once

#include <apr_pools.h>

#include <string>
#include <vector>

#include "agent/SecretMasking.h"

namespace util {
class AgentLog;
}

namespace agent {

// Logs the banner block at info level (the "Mode" line of the classic-product
// mode at warning level); nothing when the log does not admit info lines.
void logAgentBanner(util::AgentLog* log, const char* agentText, const std::string& name, apr_pool_t* pool,
                    bool ordwinMode);

// The environment entries ("NAME=value") as the information log shows them,
// joined by ", ": tenant tokens (QV_ and VEMOR_ prefixed) only as
// "<name>=<hidden>" at the end, only QV_ variables unless allVariables, and
// secrets masked as maskSecretText masks them.
std::string describeEnvironment(const std::vector<std::string>& entries, bool allVariables);

}  // namespace agent

// The memory-dump check: prepares the memory-dump directory (mode 01777),
// scans it for dump directories the history does not know yet and builds one
// support-alert request per new dump. Runs on the memory-dump thread.
#pragma once

#include <apr_pools.h>

#include <string>
#include <vector>

#include "agent/communication/GenericUniqueMessage.h"

namespace agent {

class Agent;

namespace supportalert {

class ISupportAlertManager;

// Prepares the directory: missing parents are made 0755, the directory
// itself gets 01777 through a descriptor opened without following a link.
// False (errno set) when that fails or the path is not a directory.
[[nodiscard]] bool prepareMemoryDumpDirectory(const std::string& directory);

// messages: emptied, then one request per new dump (the caller owns them).
// A directory that cannot be prepared is a warning and no scan; failures of
// the scan or of building requests are logged, and the names whose request
// was not built leave the history again. saveHistory: save the history at
// the end. Throws what the agent's accessors and the configuration throw.
void checkMemoryDumpAlerts(Agent& agent, apr_pool_t* pool, ISupportAlertManager& manager,
                           std::vector<communication::DispatchableUniqueMessage>& messages, bool saveHistory);

}  // namespace supportalert
}  // namespace agent

// The role of the process in a cluster of Node.js workers. A process without
// clustering is DEFAULT; only DEFAULT and COMPANION processes talk to the
// server. Plain constants.
#pragma once

#include <cstdint>

namespace agent {

enum ProcessType : std::int32_t { DEFAULT = 0, MASTER = 1, COMPANION = 2, WORKER = 3 };

// "DEFAULT", "MASTER", "COMPANION", "WORKER"; "INVALID" for any other value.
const char* getProcessTypeName(std::int32_t type);
// DEFAULT or COMPANION.
inline bool isCommunicatingProcess(std::int32_t type) { return type == DEFAULT || type == COMPANION; }

}  // namespace agent

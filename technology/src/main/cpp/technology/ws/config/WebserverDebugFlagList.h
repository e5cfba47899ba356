// Applies a webserver configuration's debug-flag list to the process-wide
// debug category mask. Called on the one thread that applies a configuration
// (request threads may see the mask mid-change, which only affects debug
// output).
#pragma once

#include <string>
#include <vector>

namespace util {
class Log;
}

namespace technology {
namespace ws {
namespace config {

// Returns the mask to its start-up state, then switches each "<name>=<value>"
// entry on ("true") or off ("false"), case-insensitively and in list order;
// a malformed entry or value is logged as a warning, an unknown name is
// ignored. With debugWebServerAgent the RUM and hooking categories go on as
// well. Every bit that changed against the mask before the call is logged at
// debug level. The log is not owned and may be null.
void applyDebugFlags(util::Log* log, const std::vector<std::string>& debugFlags, bool debugWebServerAgent);

}  // namespace config
}  // namespace ws
}  // namespace technology

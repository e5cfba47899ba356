// The name filters that choose the files of a support archive: the agent's
// and the host agent's log files, agent-type directories, configuration
// entries, diagnostic dumps. Each refuses a null name. Stateless; any thread.
#pragma once

namespace agent {
namespace module {
namespace detail {

bool isLogFile(const char* name);
bool isAgentTypeDirectory(const char* name);
bool isConfigEntry(const char* name);
bool isHostConfigEntry(const char* name);
bool isDiagnosticFile(const char* name);
bool isDiagnosticDirectory(const char* name);
bool acceptAll(const char* name);

}  // namespace detail
}  // namespace module
}  // namespace agent

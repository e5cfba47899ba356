// Whether a program or module belongs to the agent and to which agent type,
// and the installed product version. The installer version is read once per
// run and cached; call from the main thread.
#pragma once

#include <string>

#include "dumpproc/base/CrashSummary.h"

namespace dumpproc {

const int MODULE_AGENT_TYPE_COUNT = 22;

// The module name of each agent type number; null out of range.
const char* dumpproc_moduleNameOfAgentType(int type);
bool dumpproc_isAgentModule(const std::string& text);
// The agent type number of a module, with the crashed program's path as the
// last hint; 0 when none applies.
int dumpproc_moduleAgentType(const CrashSummary& summary, const std::string& module);

// "installer.version" below the install root (taken whole when it is at most
// 50 bytes), else the installer version of "conf/binaries.json"; "" when
// neither gives one.
std::string dumpproc_readInstallerVersion(const std::string& installRoot);
// The version member of the text of "binaries.json", cut to 49 characters;
// "" when a step is missing or the text is no JSON.
std::string dumpproc_parseBinariesJson(const char* text, size_t length);
// dumpproc_readInstallerVersion of the own install root, read until it is not
// empty.
const std::string& dumpproc_getInstallerVersion();

}  // namespace dumpproc

/*
 * Decides from the bare name of a file or directory whether it belongs in a support archive.
 * Tables of exact names and of prefixes are searched by two small templates, and the public
 * predicates combine these searches. Comparison is case-sensitive. The public functions test for
 * null first, because the helpers hand the pointer straight to the C string functions.
 */
#include "agent/module/detail/SupportArchiveFilters.h"

#include <cstring>

#include "util/StringPredicates.h"

namespace agent {
namespace module {
namespace detail {

namespace {

// A name shorter than the prefix differs at its terminator and does not match.
bool beginsWith(const char* name, const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

using util::endsWith;

// The table's size is deduced, so an entry can be added without adjusting a count.
template <std::size_t N>
bool equalsAny(const char* name, const char* const (&texts)[N]) {
    for (const char* text : texts) {
        if (std::strcmp(name, text) == 0) return true;
    }
    return false;
}

template <std::size_t N>
bool beginsWithAny(const char* name, const char* const (&prefixes)[N]) {
    for (const char* prefix : prefixes) {
        if (beginsWith(name, prefix)) return true;
    }
    return false;
}

// Installer and start-up logs of the host agent.
const char* const LOG_NAMES[] = {"installation.log", "uninstallation.log", "hoststartup.log"};
// Logs written under these prefixes whatever their ending (rotated, dated).
const char* const LOG_PREFIXES_ANY_ENDING[] = {"kestrovainstaller", "kestrovaupgrade", "hostagentcrash"};
// The agent's own logs and those of the host agent's components, ".log" only.
const char* const LOG_PREFIXES[] = {"vemor",      "kestrova",    "hostinstaller", "hostupdater", "hostwatchdog",
                                    "hostbroker", "hosttraffic", "hostcapture",   "hostagent"};

// Compared as whole names: "java" is accepted, "java2" is not.
const char* const AGENT_TYPE_DIRECTORIES[] = {
    "unknown", "java",    "dotnet",  "sdk",    "os",           "apache",       "wsmb",     "z",
    "network", "iis",     "php",     "nodejs", "ruby",         "loganalytics", "plugin",   "nginx",
    "process", "varnish", "updater", "go",     "remoteplugin", "python",       "installer"};

// The agent's runtime files and the host agent's shared and update directories.
const char* const EXCLUDED_CONFIG_ENTRIES[] = {"eimap", "temp", "jsagent.zip", "hostshared", "hostupdate"};

// Prefixes with no condition on the ending, so numbered or dated files match as well.
const char* const DIAGNOSTIC_PREFIXES[] = {
    "monitoredprocesses", "storeddeployments", "processmetrics",   "processtimeseries",   "networkmetrics",
    "networktimeseries",  "pluginmetrics",     "plugintimeseries", "loganalyticsmetrics", "loganalyticstimeseries",
    "protobufdump",       "incomingqueue",     "pluginfault",      "pluginhang",          "pluginprofile",
    "pgidiscovery",       "processdiscovery",  "networkdiscovery"};
const char* const DIAGNOSTIC_CONFIG_NAME = "diagnostics.conf";

const char* const DIAGNOSTIC_DIRECTORIES[] = {"os", "network", "plugin"};

}  // namespace

bool isLogFile(const char* name) {
    // Only a shortcut: the shortest name accepted below is "vemor.log" with 9 characters.
    if (name == nullptr || std::strlen(name) <= 7) return false;
    // "kestrovaupgrade.log.1" passes by its prefix alone, while "hostagent.log.1" fails because
    // that group must end in ".log".
    return equalsAny(name, LOG_NAMES) || beginsWithAny(name, LOG_PREFIXES_ANY_ENDING) ||
           (beginsWithAny(name, LOG_PREFIXES) && endsWith(name, ".log"));
}

bool isAgentTypeDirectory(const char* name) { return name != nullptr && equalsAny(name, AGENT_TYPE_DIRECTORIES); }

// Works by exclusion, so an unknown name is accepted and a new runtime file that is to stay out
// needs an entry in the table. Upload uses it for files and directories alike.
bool isConfigEntry(const char* name) { return name != nullptr && !equalsAny(name, EXCLUDED_CONFIG_ENTRIES); }

// Also serves as the directory filter for the host configuration, so a subdirectory needs a
// matching name as well.
bool isHostConfigEntry(const char* name) {
    return name != nullptr && (std::strcmp(name, "vemorhost.id") == 0 || endsWith(name, ".conf"));
}

bool isDiagnosticFile(const char* name) {
    return name != nullptr &&
           (beginsWithAny(name, DIAGNOSTIC_PREFIXES) || std::strcmp(name, DIAGNOSTIC_CONFIG_NAME) == 0);
}

bool isDiagnosticDirectory(const char* name) { return name != nullptr && equalsAny(name, DIAGNOSTIC_DIRECTORIES); }

bool acceptAll(const char* name) { return name != nullptr; }

}  // namespace detail
}  // namespace module
}  // namespace agent

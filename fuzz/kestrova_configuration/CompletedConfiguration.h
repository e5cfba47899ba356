// The check for the fuzz targets that merge arbitrary options into a
// configuration: whatever it was given, a completed configuration has names
// fit for file names (only their allowed characters, no ".."), a log file of
// at least 64 KiB and a log stream that is stderr, stdout or the default.
#pragma once

#include <cstring>
#include <string>

#include "agent/Configuration.h"

namespace fuzzsupport {

// Letters, digits and the allowed characters only, and no "..".
inline bool fitForFileName(const std::string& name, const char* allowed) {
    if (name.find("..") != std::string::npos) return false;
    for (const char c : name) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && (c == '\0' || std::strchr(allowed, c) == nullptr)) return false;
    }
    return true;
}

// Aborts when the configuration is not completed.
inline void checkCompleted(const agent::Configuration& configuration) {
    const std::string environment = configuration.getEnvironmentName().toStdString();
    std::string agent = configuration.getAgentName().toStdString();
    // A named environment is appended to the agent name in brackets.
    if (!environment.empty()) {
        const std::string suffix = "[" + environment + "]";
        if (agent.size() < suffix.size() || agent.compare(agent.size() - suffix.size(), suffix.size(), suffix) != 0) {
            __builtin_trap();
        }
        agent.resize(agent.size() - suffix.size());
    }
    if (!fitForFileName(agent, "_-.") || !fitForFileName(environment, "_-.[] %+*")) __builtin_trap();
    if (configuration.getLogFileSize() < 65536) __builtin_trap();
    const std::string stream = configuration.getLogStream().toStdString();
    if (!stream.empty() && stream != "stderr" && stream != "stdout") __builtin_trap();
}

}  // namespace fuzzsupport

#include "agent/AgentType.h"

#include <cstring>

namespace agent {

namespace {

const char* const names[] = {"unknown", "java",    "dotnet",  "sdk",     "os",      "apache", "wsmb",
                             "z",       "network", "iis",     "php",     "nodejs",  "ruby",   "loganalytics",
                             "plugin",  "nginx",   "process", "varnish", "updater", "go",     "remoteplugin",
                             "python"};
const int NAME_COUNT = static_cast<int>(sizeof names / sizeof names[0]);

}  // namespace

const char* getAgentTypeName(AgentType type) {
    int index = static_cast<int>(type);
    if (index < 0 || index >= NAME_COUNT) return names[0];
    return names[index];
}

bool findAgentType(const char* name, AgentType& type) {
    if (name == nullptr) return false;
    for (int index = 0; index < NAME_COUNT; ++index) {
        if (std::strcmp(name, names[index]) == 0) {
            type = static_cast<AgentType>(index);
            return true;
        }
    }
    return false;
}

}  // namespace agent

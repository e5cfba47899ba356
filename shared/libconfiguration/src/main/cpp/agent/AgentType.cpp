#include "agent/AgentType.h"

namespace agent {

const char* getAgentTypeName(AgentType type) {
    static const char* const names[] = {"unknown", "java",    "dotnet",  "sdk",     "os",           "apache",
                                        "wsmb",    "z",       "network", "iis",     "php",          "nodejs",
                                        "ruby",    "loganalytics", "plugin", "nginx", "process",    "varnish",
                                        "updater", "go",      "remoteplugin", "python"};
    int index = static_cast<int>(type);
    if (index < 0 || index >= static_cast<int>(sizeof names / sizeof names[0])) return names[0];
    return names[index];
}

}  // namespace agent

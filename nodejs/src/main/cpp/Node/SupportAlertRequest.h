// The Node agent's latest support-alert request (an uncaught JavaScript
// exception reported by the JavaScript part) and the times of the last alerts
// of each kind. A member of the Node agent; JavaScript thread, and the thread
// that shuts the agent down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Node {

struct SupportAlertRequest {
    // Microseconds of wall-clock time; 0: none, or handled at shutdown.
    std::int64_t requestTime = 0;
    std::int64_t lastOtherAlert = 0;
    std::int64_t lastAgentRelevantAlert = 0;
    bool agentRelevant = false;
    bool forced = false;
    std::string exceptionMessage;
    std::string executablePath;
    std::vector<std::string> moduleCache;
    // The message up to its first newline.
    std::string firstLine;
};

}  // namespace Node

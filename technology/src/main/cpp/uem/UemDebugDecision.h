// Whether the server's UEM debugging switches apply to one request, with the
// browser agent debug options and the debug agent choice that follow. A plain
// value taken once per request by its session state.
#pragma once

#include <string>

namespace agent {
namespace configuration {
class UEMDebugSettings;
}
}  // namespace agent

namespace uem {

struct UemDebugDecision {
    bool allowed = false;
    // Empty when not allowed.
    std::string jsAgentDebugOptions;
    bool useDebugJsAgent = false;
};

UemDebugDecision decideUemDebugging(const agent::configuration::UEMDebugSettings& settings, const std::string& clientIp,
                                    const std::string& sessionId);

}  // namespace uem

/*
 * Decides from the settings, client address and session id whether debugging applies; the options
 * are filled in only on a match.
 */
#include "uem/UemDebugDecision.h"

#include "agent/configuration/UEMDebugSettings.h"

namespace uem {

UemDebugDecision decideUemDebugging(const agent::configuration::UEMDebugSettings& settings, const std::string& clientIp,
                                    const std::string& sessionId) {
    UemDebugDecision decision;
    decision.allowed = settings.matchesRequest(clientIp, sessionId);
    if (decision.allowed) {
        decision.jsAgentDebugOptions = settings.getJsAgentDebugOptions();
        // The setting for an empty agent wins over the one for the debug agent.
        decision.useDebugJsAgent = settings.isDebugJsAgent() && !settings.isDebugSendEmptyJsAgent();
    }
    return decision;
}

}  // namespace uem

/*
 * Turns an application into a new, non-default one, and decides from the session's overload
 * verdict and the visit counter whether a visit is blocked.
 */
#include "uem/UemApplication.h"

#include "technology/ws/AgentContext.h"
#include "technology/ws/config/UemApplicationConfiguration.h"
#include "uem/UemSessionState.h"

namespace uem {

void UemApplication::markNew(const std::string& newApplicationId, const std::string& newCookieAppId) {
    isNew = true;
    applicationId = newApplicationId;
    cookieAppId = newCookieAppId;
    isDefault = false;
}

bool UemApplication::isBlockedByPercentage(technology::ws::AgentContext& agentContext,
                                           const UemSessionState& session) const {
    if (session.getState().overloadVerdict != SessionStateFields::PASSED) return true;
    std::atomic<std::int32_t>* counter = agentContext.getVisitCounter(webConfigurationIndex);
    // Reached only with a PASSED verdict, so other visits never touch the counter. Without a
    // counter nothing is blocked.
    return counter != nullptr && webConfiguration->injectionPercentage.get().isSampledOut(*counter);
}

}  // namespace uem

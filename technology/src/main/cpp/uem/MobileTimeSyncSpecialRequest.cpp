/*
 * Reads the cluster clock once on construction and once in sendSignal, so the object has to be
 * built when the request arrives for t1 to be the arrival time.
 */
#include "uem/MobileTimeSyncSpecialRequest.h"

#include "technology/ws/AgentContext.h"
#include "util/IClockProvider.h"

namespace uem {

MobileTimeSyncSpecialRequest::MobileTimeSyncSpecialRequest(
    technology::ws::AgentContext& agentContext, technology::ws::RequestContext& request,
    const technology::ws::config::WebserverConfiguration& configuration, UemSessionState* sessionState)
    : AbstractMobileBeaconSpecialRequest(agentContext, request, configuration, sessionState),
      clusterTime_(agentContext.getClusterTimeProvider()),
      arrivalTime_(now()) {}

std::int64_t MobileTimeSyncSpecialRequest::now() {
    return clusterTime_ != nullptr ? clusterTime_->getTimeMillis() : -1;
}

std::string MobileTimeSyncSpecialRequest::sendSignal() {
    const std::int64_t departureTime = now();
    return "type=mts&t1=" + std::to_string(arrivalTime_) + "&t2=" + std::to_string(departureTime);
}

}  // namespace uem

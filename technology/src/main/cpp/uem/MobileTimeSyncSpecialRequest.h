// The answer to the mobile agent's time synchronisation (query type=mts): the
// cluster time at which the request arrived and the one at which it is
// answered, -1 for each while the agent has no cluster clock. One per
// request, owned by the request's sensor; the request's thread only.
#pragma once

#include <cstdint>
#include <string>

#include "uem/AbstractMobileBeaconSpecialRequest.h"

namespace util {
class IClockProvider;
}

namespace uem {

class MobileTimeSyncSpecialRequest : public AbstractMobileBeaconSpecialRequest {
public:
    // Takes the arrival time.
    MobileTimeSyncSpecialRequest(technology::ws::AgentContext& agentContext, technology::ws::RequestContext& request,
                                 const technology::ws::config::WebserverConfiguration& configuration,
                                 UemSessionState* sessionState);

    const char* getName() const override { return "MobileTimeSync"; }
    std::string sendSignal() override;

private:
    std::int64_t now();

    util::IClockProvider* clusterTime_;
    std::int64_t arrivalTime_;
};

}  // namespace uem

// The answer to a mobile agent's beacon on the monitor signal URL (query
// type=m): a beacon with a body is forwarded unchanged as a mobile signal
// message, and every beacon is answered with the mobile agent's
// configuration (send interval, capturing modes, beacon name, a server id,
// traffic control and, for a new session, its sampling weight), or with
// "type=m&cp=0" when mobile real-user monitoring is off for it. One per
// request, owned by the request's sensor; the request's thread only.
#pragma once

#include <cstdint>
#include <string>

#include "uem/AbstractMobileBeaconSpecialRequest.h"

namespace uem {

class UemReportProxy;

class MobileBeaconNGSpecialRequest : public AbstractMobileBeaconSpecialRequest {
public:
    // Reads the query, selects the application the beacon names and decides
    // whether mobile real-user monitoring is on for it.
    MobileBeaconNGSpecialRequest(technology::ws::AgentContext& agentContext, UemReportProxy& reportProxy,
                                 technology::ws::RequestContext& request,
                                 const technology::ws::config::WebserverConfiguration& configuration,
                                 UemSessionState* sessionState, bool uemActive);

    const char* getName() const override { return "MobileBeaconNG"; }
    std::string sendSignal() override;

    bool isEnabled() const { return enabled_; }
    // What the beacon's srvid asks for: 0 when absent or no 32-bit number,
    // -1 when the beacon names no application (srvid is then not read).
    std::int32_t getServerId() const { return serverId_; }
    bool isNewSession() const { return newSession_; }

private:
    void forward();
    std::string buildConfigurationAnswer();

    UemReportProxy& reportProxy_;
    bool enabled_ = false;
    std::int32_t serverId_ = -1;
    bool newSession_ = false;
};

}  // namespace uem

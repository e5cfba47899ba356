// The answer to a newer browser agent's POST beacon on the monitor signal URL
// (type "js", "js3" or another type containing "js"): reads the beacon's
// parameters from the query, takes the visit's session state from the beacon
// when it carries one, forwards the body with what only the web server knows
// as a UEM signal message and answers with the agent's configuration. One per
// request, owned by the request's sensor; the agent context, proxy,
// configuration and session state outlive it. The request's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uem/BrowserBeacon.h"
#include "uem/SpecialRequest.h"
#include "uem/UrlParameters.h"

namespace uem {

class UemReportProxy;
class UemSessionState;

class BeaconNGSpecialRequest : public SpecialRequest {
public:
    // The parameter names of a beacon version.
    struct ParameterNames {
        const char* session;
        const char* referer;
        const char* visitId;
    };
    static const ParameterNames VERSION_2;
    static const ParameterNames VERSION_3;

    // Applies the beacon's session state, when it names one, to sessionState.
    BeaconNGSpecialRequest(technology::ws::AgentContext& agentContext, technology::ws::RequestContext& request,
                           UemReportProxy& reportProxy, UrlParameters parameters,
                           const technology::ws::config::WebserverConfiguration& configuration,
                           UemSessionState& sessionState, bool debugAgent, bool version3);

    // The beacon's page URL parameter (refererKind 1) when present, even
    // empty; else the request headers.
    std::string getReferer(AppDetectionInfo& detection) override;
    // Requires: an application was set (setApplicationConfiguration).
    SpecialResponse processRequest() override;
    bool isSessionHandlingApplicable() override { return true; }
    bool needsSessionUpdate() override { return true; }
    std::unique_ptr<UemApplication> getApplicationConfiguration() override;
    const char* getName() const override { return "BeaconNG"; }
    BodyRequirements getBodyRequirements() override;

    bool isVersion3() const { return version3_; }
    const ParameterNames& getParameterNames() const { return version3_ ? VERSION_3 : VERSION_2; }
    // The server id for the message: one of the configured ids, chosen with
    // the "svrid" parameter as the hint (0 when absent or no 32-bit number).
    std::int32_t selectServerId();

private:
    // False when the signal is discarded; failureReason_ may say why.
    [[nodiscard]] bool sendSignal();
    // A RequestContext body status; the body stays empty unless it is 0.
    std::int32_t readPostBody(std::string& body);
    void debug(const char* message);

    technology::ws::AgentContext& agentContext_;
    UemReportProxy& reportProxy_;
    const UrlParameters parameters_;
    const technology::ws::config::WebserverConfiguration& configuration_;
    UemSessionState& sessionState_;
    const bool debugAgent_;
    std::string failureReason_;
    const bool version3_;
};

}  // namespace uem

// The side that the mobile agent's requests on the monitor signal URL share
// (beacons, collector, time sync): the checks that decide whether mobile
// real-user monitoring is on for a request, the request body within the
// mobile size limit, and the one way they are answered: status 200 with the
// text that the class's sendSignal produces. One per request, owned by the
// request's sensor; the agent context, configuration and session state
// outlive it. The request's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uem/SpecialRequest.h"

namespace technology {
namespace ws {
class AgentContext;
class ConditionalLog;
namespace config {
class WebserverConfiguration;
}
}  // namespace ws
}  // namespace technology

namespace uem {

class UemSessionState;

class AbstractMobileBeaconSpecialRequest : public SpecialRequest {
public:
    // The limit of an application configured with 0 or less.
    static constexpr std::int64_t DEFAULT_MAX_MOBILE_BEACON_SIZE = 153600;
    // The content type QVANG_MOBILE of the routing header.
    static constexpr std::int32_t MOBILE_CONTENT_TYPE = 122;

    ~AbstractMobileBeaconSpecialRequest() override;

    SpecialResponse processRequest() override;
    bool isSessionHandlingApplicable() override { return false; }
    bool needsSessionUpdate() override { return false; }
    BodyRequirements getBodyRequirements() override;

    // Forwards what the class forwards; the body of the answer.
    virtual std::string sendSignal() = 0;
    // Sets the response headers of the answer.
    virtual void prepareResponse() {}

    // The application's mobile beacon limit; the default when it is 0 or less
    // or no application is set.
    std::int64_t getMaxMobileBeaconSize() const;

protected:
    // The session state may be null (the checks then see no overload verdict).
    AbstractMobileBeaconSpecialRequest(technology::ws::AgentContext& agentContext,
                                       technology::ws::RequestContext& request,
                                       const technology::ws::config::WebserverConfiguration& configuration,
                                       UemSessionState* sessionState);

    // The enable checks; the first that fails writes its debug line.
    // Requires: an application is set.
    bool isMobileRumEnabled(bool uemActive, bool checkPercentage);
    // The body when it is read within the limit; false (with a debug line
    // for an oversized or unreadable one) otherwise.
    [[nodiscard]] bool readRequestBody(std::string& body);
    // Selects the application of the mobile application name (after the
    // naming rules; the default one when none is configured) and makes it
    // the request's.
    void selectMobileApplication(technology::ws::ConditionalLog* log, const std::string& name);
    // Scheme, "://", host and path of the request.
    std::string getRequestUrlText();
    std::string getClientIp();

    technology::ws::AgentContext& agentContext_;
    const technology::ws::config::WebserverConfiguration& configuration_;
    UemSessionState* sessionState_;

private:
    bool isBlockedByPercentage();

    std::unique_ptr<UemApplication> ownApplication_;
};

}  // namespace uem

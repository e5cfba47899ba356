// The debug information page on the monitor signal URL: what the agent knows
// about the request, the visit and the selected application, as JSON, shown
// only while UEM debugging is allowed for the request and the server switched
// the page on. Credentials and foreign cookies are masked, since page script
// can read the answer. One per request, owned by the request's sensor; the
// agent context, configuration and session state outlive it. The request's
// thread only.
#pragma once

#include "uem/SpecialRequest.h"

namespace technology {
namespace ws {
class AgentContext;
namespace config {
class WebserverConfiguration;
}
}  // namespace ws
}  // namespace technology

namespace uem {

class UemSessionState;

class DebugInfoPageSpecialRequest : public SpecialRequest {
public:
    // What stands in place of a masked header or cookie value.
    static constexpr const char* MASK = "***";

    // Without a session state the page is never shown.
    DebugInfoPageSpecialRequest(technology::ws::AgentContext& agentContext, technology::ws::RequestContext& request,
                                const technology::ws::config::WebserverConfiguration& configuration,
                                const UemSessionState* sessionState);

    SpecialResponse processRequest() override;
    bool isSessionHandlingApplicable() override { return true; }
    bool needsSessionUpdate() override { return true; }
    const char* getName() const override { return "DebugInfoPage"; }
    BodyRequirements getBodyRequirements() override { return BodyRequirements(); }

    // The page: one JSON object on one line, every value escaped.
    std::string buildDebugInfo();

private:
    bool isEnabled() const;
    bool isOwnCookie(const std::string& name) const;

    technology::ws::AgentContext& agentContext_;
    const technology::ws::config::WebserverConfiguration& configuration_;
    const UemSessionState* sessionState_;
};

}  // namespace uem

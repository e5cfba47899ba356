// The session handling of one request: the visit state read from the
// request's cookies (the mobile ADK cookie, else the session-state cookie),
// the overload-prevention, restriction and visit-percentage decisions for the
// request's application, and the write-backs onto the request and into the
// response cookies when the state changed. Owned by the request's sensor;
// the request's thread only.
#pragma once

#include <cstdint>
#include <string>

#include "uem/SessionStateFields.h"
#include "uem/UemDebugDecision.h"

namespace technology {
namespace ws {
class AgentContext;
class RequestContext;
namespace config {
class UemApplicationConfiguration;
class WebserverConfiguration;
}  // namespace config
}  // namespace ws
}  // namespace technology

namespace agent {
namespace configuration {
class UEMDebugSettings;
}
}  // namespace agent

namespace uem {

struct UemApplication;

class UemSessionState {
public:
    // Reads the state from the request's cookies. The request is not owned
    // and outlives the state. Requires: request is not null.
    UemSessionState(technology::ws::RequestContext* request, bool rumEnabled, bool serverIdInState,
                    std::int32_t sessionStateVersion, const agent::configuration::UEMDebugSettings& debugSettings,
                    const std::string& clientIp);

    void setServerId(std::int32_t serverId) { changeState().setServerId(serverId); }
    std::int32_t getServerId() const { return state_.serverId; }
    // The server id that a page-context value carries; 0 when none.
    static std::int32_t readServerIdFromPageContext(const std::string& pageContext);

    // Once per session: a draw against the application's adaptive visit
    // percentage; also gives a session without id a new one.
    void decideOverloadPrevention(technology::ws::AgentContext& agentContext,
                                  const technology::ws::config::UemApplicationConfiguration& application);
    // The application's visit state: restrictions and visit percentage.
    void decideAppState(const UemApplication& application, const technology::ws::config::WebserverConfiguration& config,
                        technology::ws::AgentContext& agentContext, bool forced);
    // True when a restriction applies; sets the status name.
    bool checkRestrictions(const UemApplication& application,
                           const technology::ws::config::WebserverConfiguration& config, bool checkBrowser);
    bool isBrowserRestricted(const technology::ws::config::UemApplicationConfiguration& application,
                             const std::string& userAgent);
    void setAppState(const std::string& cookieAppId, std::int32_t state) {
        changeState().setAppState(cookieAppId, state);
    }
    // The injection status the decisions reached; null when none.
    const char* getStatusName() const { return statusName_; }
    bool isInjectionAllowed(bool forced) const;
    bool isExcludedByPercentage() const;
    std::int32_t getCurrentAppState() const { return currentAppState_; }

    void writeToRequest();
    void writeResponseCookies(const std::string& domain, bool secure, bool suppressStateCookie);
    // Takes the state from a text as if it had come with the request.
    void resetFromText(const std::string& text);
    std::string getStateText() const;
    std::string getReportText() const { return reportText(); }
    // The same in place: the state's own session id where that is the text.
    const std::string& reportText() const;
    bool hasMobileAdkState() const { return mobileAdkState_; }
    const SessionStateFields& getState() const { return state_; }
    const UemDebugDecision& getDebugDecision() const { return debugging_; }

private:
    // Every change of the state after construction passes here, which
    // forgets the state's text.
    SessionStateFields& changeState() {
        textMade_ = false;
        return state_;
    }
    // The state's text, made once for each state: the request's cookie and
    // the response's carry the same text.
    const std::string& stateText() const;

    technology::ws::RequestContext* request_;
    SessionStateFields state_;
    mutable std::string text_;
    mutable bool textMade_ = false;
    // A mobile pair's report text, made for each reading.
    mutable std::string pairText_;
    SessionStateFields received_;
    bool mobileAdkState_ = false;
    std::int32_t currentAppState_ = SessionStateFields::UNDECIDED;
    const char* statusName_ = nullptr;
    bool cookiePresent_ = false;
    std::int32_t version_;
    UemDebugDecision debugging_;
};

}  // namespace uem

// The visit and session state of one request as it travels in cookies. For
// now a neutral state: no session id, no application state, every injection
// allowed and nothing written back to the request; the visit handling of
// real-user monitoring fills it in. Owned by the request's sensor; the
// request's thread only.
#pragma once

#include <cstdint>
#include <string>

namespace technology {
namespace ws {
class AgentContext;
class RequestContext;
namespace config {
struct UemApplicationConfiguration;
struct WebserverConfiguration;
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
    // The request is not owned.
    UemSessionState(technology::ws::RequestContext* request, bool rumEnabled, bool serverIdInState,
                    std::int32_t sessionStateVersion, const agent::configuration::UEMDebugSettings& debugSettings,
                    const std::string& clientIp);

    void setServerId(std::int32_t serverId) { serverId_ = serverId; }
    std::int32_t getServerId() const { return serverId_; }
    // The server id that a page-context value carries; 0 when none.
    static std::int32_t readServerIdFromPageContext(const std::string& pageContext);

    void decideOverloadPrevention(technology::ws::AgentContext& agentContext,
                                  const technology::ws::config::UemApplicationConfiguration& application);
    void decideAppState(const UemApplication& application, const technology::ws::config::WebserverConfiguration& config,
                        technology::ws::AgentContext& agentContext, bool forced);
    void setAppState(const std::string& cookieAppId, std::int32_t state);
    // The injection status the state reached; empty when none.
    const std::string& getStatusName() const { return statusName_; }
    bool isInjectionAllowed(bool forced) const;
    bool isExcludedByPercentage() const { return false; }
    std::string getStateText() const;
    void writeToRequest();

private:
    technology::ws::RequestContext* request_;
    std::int32_t serverId_ = 0;
    std::string statusName_;
};

}  // namespace uem

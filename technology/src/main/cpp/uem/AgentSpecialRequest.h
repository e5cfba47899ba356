// The answer to a request for the browser agent file or the bootstrap agent,
// which the injected tag makes the browser load from the application's own
// server: recognises such URLs, assembles the code from the JS agent store
// and sets the caching, compression and cross-origin headers of the reply.
// One per request, owned by the request's sensor; the request's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uem/JsAgentStore.h"
#include "uem/SpecialRequest.h"

namespace technology {
namespace ws {
class AgentContext;
namespace config {
class UemSensorConfig;
class WebserverConfiguration;
}  // namespace config
}  // namespace ws
}  // namespace technology

namespace uem {

class AgentSpecialRequest : public SpecialRequest {
public:
    // The agent context may be null (no counters, no log); the configuration
    // and the request outlive the special request.
    AgentSpecialRequest(technology::ws::AgentContext* agentContext, technology::ws::RequestContext& request,
                        const technology::ws::config::WebserverConfiguration& config,
                        const JsAgentRequest& jsAgentRequest, bool debuggingAllowed, bool healthCheckEnabled);

    // Whether the URL asks for a browser agent: the bootstrap URI (plain or
    // debug) anywhere in the path, else a file name of the form
    // <prefix>[<code>]_<feature hash>_<version>.js with the configured (or
    // debug) file name as prefix. Fills `out`, which the caller passes
    // default-initialised.
    [[nodiscard]] static bool parseRequest(const util::Url& url, JsAgentRequest& out,
                                           const technology::ws::config::UemSensorConfig& config);

    SpecialResponse processRequest() override;
    bool isSessionHandlingApplicable() override { return false; }
    bool needsSessionUpdate() override { return true; }
    void setApplicationConfiguration(const UemApplication* application) override;
    std::unique_ptr<UemApplication> getApplicationConfiguration() override;
    const char* getName() const override { return "Agent"; }
    BodyRequirements getBodyRequirements() override { return BodyRequirements(); }

    const JsAgentRequest& getJsAgentRequest() const { return jsAgentRequest_; }

private:
    // Counts the reply by status and returns it.
    SpecialResponse reply(std::int32_t status, std::string body);
    void setCacheHeaders(bool withLastModified, std::int64_t lifetimeSeconds, const char* cacheControl);
    SpecialResponse answerWithCode(const JsAgentStore& store);
    void warn(const char* text);

    technology::ws::AgentContext* agentContext_;
    const technology::ws::config::WebserverConfiguration& config_;
    JsAgentRequest jsAgentRequest_;
    bool debuggingAllowed_;
    bool healthCheckEnabled_;
};

// A decimal version text: an optional sign, then digits only; false for an
// empty text, any other character or a value outside 64 bits.
[[nodiscard]] bool parseJsAgentVersion(const std::string& text, std::int64_t& version);

}  // namespace uem

// The answer to a browser agent report beacon on the monitor signal URL:
// reads the beacon's query and body, takes the visitor's session state from
// a cross-origin beacon, decides whether the signal may be forwarded, hands
// it to the report proxy as a UEM signal message and answers the browser
// agent with the outcome and the agent's current configuration. Preflight
// (OPTIONS) requests get an empty answer. One per request, owned by the
// request's sensor; the agent context, proxy, configuration and session
// state outlive it. The request's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uem/BrowserBeacon.h"
#include "uem/JSBeaconParser.h"
#include "uem/SpecialRequest.h"

namespace uem {

class BeaconResponse;
class UemReportProxy;
class UemSessionState;

class AgentReportSpecialRequest : public SpecialRequest {
public:
    // How much of the query, body and each header value a suspicious-beacon
    // warning shows.
    static constexpr std::size_t SUSPICIOUS_TEXT_LIMIT = 1024;

    // Counts the beacon, parses its query and, for a cross-origin beacon that
    // carries the session state, replaces the session state with it.
    AgentReportSpecialRequest(technology::ws::AgentContext& agentContext, technology::ws::RequestContext& request,
                              UemReportProxy& reportProxy,
                              const technology::ws::config::WebserverConfiguration& configuration,
                              UemSessionState& sessionState, bool debugAgent);

    std::string getReferer(AppDetectionInfo& detection) override;
    // Requires: an application was set (setApplicationConfiguration).
    SpecialResponse processRequest() override;
    bool isSessionHandlingApplicable() override { return true; }
    bool needsSessionUpdate() override { return true; }
    std::unique_ptr<UemApplication> getApplicationConfiguration() override;
    const char* getName() const override { return "AgentReport"; }
    BodyRequirements getBodyRequirements() override;

    // The application's beacon limit (maxBeaconSize).
    std::int64_t getMaxBeaconSize() const;
    bool isSessionFromBeacon() const { return sessionFromBeacon_; }
    // The beacon's latency cookie, else the request's latency cookie, cut at
    // the first "p"; -1 without one or when it is no 32-bit number.
    std::int32_t getLatency();
    std::string getVisitId();
    std::string getUserAgent() { return requestUserAgent(request_); }
    std::int32_t selectServerId();

private:
    // A RequestContext body status; reads and parses the body of a POST.
    std::int32_t readPostBody();
    // False when the signal is discarded (the reason is in the reply).
    [[nodiscard]] bool sendSignal(BeaconResponse& reply);
    void logSuspiciousBeacon(const std::string& query, const std::string& body);
    void debug(const char* message);

    technology::ws::AgentContext& agentContext_;
    UemReportProxy& reportProxy_;
    const technology::ws::config::WebserverConfiguration& configuration_;
    UemSessionState& sessionState_;
    bool sessionFromBeacon_ = false;
    JSBeaconParser parser_;
    bool debugAgent_;
    std::string query_;
    std::string postBody_;
};

// A latency cookie's value: the text before its first "p" as a 32-bit signed
// decimal (optional sign, digits only); false when it does not convert.
[[nodiscard]] bool readLatency(const std::string& text, std::int32_t& latency);

}  // namespace uem

// The answer to the mobile agent's collector requests on the monitor signal
// URL: application information ("info..."), status ("status...") and crash
// reports ("crash...") in the query, and application information posted with
// type=mobileinfo. What they carry is forwarded as a mobile signal message
// (crash reports within the application's per-minute limit); the answer is a
// short call text with the mobile agent's configuration, as "image/gif". One
// per request, owned by the request's sensor; the request's thread only. The
// per-minute crash counters belong to the agent context.
#pragma once

#include <cstdint>
#include <string>

#include "uem/AbstractMobileBeaconSpecialRequest.h"

namespace uem {

class UemReportProxy;

class MobileRUMCollectorSpecialRequest : public AbstractMobileBeaconSpecialRequest {
public:
    enum Kind : std::int32_t { INFO = 0, STATUS = 1, CRASH = 2, MOBILE_INFO = 3 };

    // Takes the application name from the decoded query (kinds INFO, STATUS,
    // CRASH; applicationName is then empty) or as given (MOBILE_INFO),
    // selects its application and decides whether mobile real-user
    // monitoring is on for it.
    MobileRUMCollectorSpecialRequest(technology::ws::AgentContext& agentContext, UemReportProxy& reportProxy,
                                     technology::ws::RequestContext& request,
                                     const technology::ws::config::WebserverConfiguration& configuration,
                                     UemSessionState* sessionState, bool uemActive, std::int32_t kind,
                                     const std::string& applicationName);

    const char* getName() const override { return "MobileRUM"; }
    std::string sendSignal() override;
    void prepareResponse() override;

    bool isEnabled() const { return enabled_; }
    std::int32_t getKind() const { return kind_; }

private:
    // Whether one more crash report of the application fits this minute;
    // counts it when it does.
    bool countCrashReport();
    std::uint32_t currentMinute();
    std::string buildCallText();

    UemReportProxy& reportProxy_;
    bool enabled_ = false;
    std::int32_t kind_;
    std::string queryText_;
};

// The application name that a decoded collector query carries: the text after
// the first "|b:" up to the next "|", searched only between the first "{o:c"
// and the next "}", blanks and control white space trimmed. Empty when there
// is none.
std::string findMobileApplicationName(const std::string& decodedQuery);

}  // namespace uem

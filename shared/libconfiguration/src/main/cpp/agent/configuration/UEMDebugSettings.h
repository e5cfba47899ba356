// The browser-agent debugging switches the server sends as "uemDebuggingState",
// with the filter that picks the requests they apply to and a pipe-separated
// text form that worker processes receive through their shared configuration
// buffer; every filter element survives that text form. A plain value; each
// copy is used by one thread at a time.
#pragma once

#include <string>
#include <vector>

class JSONValue;

namespace agent {
namespace configuration {

class UEMDebugSettings {
public:
    UEMDebugSettings() = default;

    void clear();
    // Clears, then reads the member "uemDebuggingState" of uemConfiguration.
    // Filter elements that are no strings are refused.
    void readJson(const JSONValue* uemConfiguration);
    // Filter elements are escaped ("%7C" for '|'; '%', '=', ',' and the zero
    // byte alike).
    std::string toString() const;
    // Clears, then reads the text form of toString; malformed pieces are
    // skipped, malformed filter elements refused.
    void parse(const std::string& text);
    // True when the client IP or the session id is listed, or when no filter
    // is set and none of its elements was refused.
    bool matchesRequest(const std::string& clientIp, const std::string& sessionId) const;
    // The options appended to the browser agent's own options.
    std::string getJsAgentDebugOptions() const;

    const std::vector<std::string>& getClientIpFilter() const { return clientIpFilter_; }
    const std::vector<std::string>& getSessionIdFilter() const { return sessionIdFilter_; }
    bool isDebugWebServerAgent() const { return debugWebServerAgent_; }
    bool isDebugJsAgent() const { return debugJsAgent_; }
    bool isDebugJsAgentConsole() const { return debugJsAgentConsole_; }
    bool isDebugJsAgentPostback() const { return debugJsAgentPostback_; }
    bool isDebugSendEmptyJsAgent() const { return debugSendEmptyJsAgent_; }
    bool isDebugPageEnabledOnBeaconUri() const { return debugPageEnabledOnBeaconUri_; }

    bool operator==(const UEMDebugSettings& other) const;
    bool operator!=(const UEMDebugSettings& other) const { return !(*this == other); }

private:
    struct Switch;
    static const Switch SWITCHES[];

    std::vector<std::string> clientIpFilter_;
    std::vector<std::string> sessionIdFilter_;
    bool debugWebServerAgent_ = false;
    bool debugJsAgent_ = false;
    bool debugJsAgentConsole_ = false;
    bool debugJsAgentPostback_ = false;
    bool debugSendEmptyJsAgent_ = false;
    bool debugPageEnabledOnBeaconUri_ = false;
    bool filterElementsRefused_ = false;
};

}  // namespace configuration
}  // namespace agent

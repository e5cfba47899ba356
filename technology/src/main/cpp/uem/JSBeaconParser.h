// Reads from a browser agent beacon the few items the agent itself needs (the
// server id, the session and latency cookies, the page URL, the visit id and
// the application); the measured data is forwarded untouched elsewhere. Two
// forms: the classic one (';'-separated tokens, then '$'-separated
// parameters) and the split one ('&'-separated parameters). A plain value
// owned by the report beacon; the request's thread only.
#pragma once

#include <cstdint>
#include <string>

namespace technology {
namespace ws {
class ConditionalLog;
}
}  // namespace technology

namespace uem {

class JSBeaconParser {
public:
    // The request's cookie names; each prefix is the name followed by '='
    // (unless it already ends with one). Requires: both names are not null.
    JSBeaconParser(const char* sessionCookieName, const char* latencyCookieName);

    // Resets every result and reads `signal`. In the classic form `suffix`
    // is appended to the signal first; the split form (no ';' but an '&')
    // ignores it. Server ids that do not convert are left out and written to
    // `log` (may be null) under the real-user monitoring debug category.
    // Never fails.
    void parse(technology::ws::ConditionalLog* log, const std::string& signal, const std::string& suffix);

    // The split form: "svrid" and "app" parameters only.
    void parseSplitSignal(technology::ws::ConditionalLog* log, const std::string& signal);
    // The classic form's '$'-separated section: "svrid=" pieces only; a later
    // convertible one wins.
    void parseUrlParamString(technology::ws::ConditionalLog* log, const std::string& text);
    // The classic form's ';'-separated tokens: cookies, referer, visit id, app.
    void parseSignal(const std::string& text);

    // 0 when the beacon named none that converted.
    std::int32_t getServerId() const { return serverId_; }
    // Empty also when the token's value was "null".
    const std::string& getSessionCookie() const { return sessionCookie_; }
    const std::string& getLatencyCookie() const { return latencyCookie_; }
    const std::string& getReferer() const { return referer_; }
    const std::string& getVisitId() const { return visitId_; }
    const std::string& getApp() const { return app_; }
    bool hasSessionCookie() const { return hasSessionCookie_; }
    bool hasApp() const { return hasApp_; }
    const std::string& getSessionCookiePrefix() const { return sessionCookiePrefix_; }
    const std::string& getLatencyCookiePrefix() const { return latencyCookiePrefix_; }

private:
    void reset();

    std::int32_t serverId_ = 0;
    std::string sessionCookie_;
    std::string latencyCookie_;
    std::string referer_;
    std::string visitId_;
    std::string app_;
    bool hasSessionCookie_ = false;
    bool hasApp_ = false;
    std::string sessionCookiePrefix_;
    std::string latencyCookiePrefix_;
};

}  // namespace uem

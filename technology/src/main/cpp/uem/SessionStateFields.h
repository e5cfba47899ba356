// The visit and session state that the browser agent and the agent share in
// the session-state cookie: the session id (or a mobile app's visitor and
// session number), the server that handled the visit, the per-application
// decisions and the overload-prevention verdict. Holds the version 3 text
// form and the mobile ADK cookie reader; the other text forms are in
// SessionStateText.h. A value owned by the request's session state; the
// request's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace technology {
namespace ws {
class ConditionalLog;
}
}  // namespace technology

namespace uem {

struct AppState {
    std::string name;
    // 0 excluded by percentage, 1 included, 2 blocked.
    std::int32_t state = 0;

    bool operator==(const AppState& other) const { return name == other.name && state == other.state; }
};

class SessionStateFields {
public:
    enum AppStateValue : std::int32_t { EXCLUDED = 0, INCLUDED = 1, BLOCKED = 2, UNDECIDED = 3 };
    enum OverloadVerdict : std::int32_t { NOT_DECIDED = 0, PASSED = 1, BLOCKED_BY_OVERLOAD = 2 };
    // Client-made state is bounded: longer texts and further applications are
    // not read.
    static constexpr std::size_t MAX_TEXT_LENGTH = 2048;
    static constexpr std::size_t MAX_APP_STATES = 64;

    // The log is not owned and may be null.
    SessionStateFields(technology::ws::ConditionalLog* log, bool serverIdEnabled, bool extendedEnabled);

    // Compares everything but the extra parameters, the switches and the log.
    bool operator==(const SessionStateFields& other) const;
    bool operator!=(const SessionStateFields& other) const { return !(*this == other); }

    // Only letters, digits and "-.:_" are taken; otherwise a debug line.
    void setSessionId(std::string id);
    // A mobile "visitor_session" pair, or a plain session id.
    void setSessionIdText(const std::string& text);
    std::string getSessionIdText() const;
    // The same text appended to out (no string of its own), and its length.
    void appendSessionIdText(std::string& out) const;
    std::size_t sessionIdTextLength() const;
    bool hasSessionId() const;
    // A mobile visitor id and session number make the id when both are
    // there; otherwise the id's text is sessionId itself.
    bool hasMobileSessionPair() const { return !mobileVisitorId.empty() && !mobileSessionNumber.empty(); }

    // 3 (undecided) for a name without state; the first entry counts.
    std::int32_t getAppState(const std::string& name) const;
    void setAppState(const std::string& name, std::int32_t state);
    // Appends without looking for the name; "0", "1" and "2" only.
    void addAppState(const std::string& name, char state);

    void setServerId(std::int32_t serverId);
    void setPercentage(std::int32_t percentage);
    void setMultiplicity(std::int32_t multiplicity);

    std::string toV3Text() const;
    // Empties the state (keeping the mobile app name), then reads the text.
    void parseV3(const std::string& text);
    void applyMobileAdkCookie(const std::string& value);
    // Back to the state after construction; the mobile app name stays.
    void reset();

    technology::ws::ConditionalLog* log;
    std::string sessionId;
    std::string mobileVisitorId;
    std::string mobileSessionNumber;
    std::vector<AppState> appStates;
    std::string mobileAppName;
    std::int32_t serverId = 0;
    bool serverIdEnabled;
    bool extendedEnabled;
    std::vector<std::pair<std::string, std::string>> extraParams;
    bool hasPercentage = false;
    std::int32_t percentage = 0;
    std::int32_t overloadVerdict = NOT_DECIDED;
    std::int32_t multiplicity = 0;
};

// Digits and "-" only (the empty text too): a mobile visitor id or session number.
bool isMobileIdText(const std::string& text);
// A 32-bit signed decimal: optional sign, digits only, in range.
[[nodiscard]] bool readInt32(const std::string& text, std::int32_t& value);

}  // namespace uem

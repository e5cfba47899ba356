/*
 * Keeps the visit state as separate fields and converts it to and from the version 3 text, a chain
 * of names and values joined by '='. Input is checked piece by piece: a malformed value is
 * skipped, in most cases with a debug line, and the rest is still read. The id is either a plain
 * session id or a mobile visitor and session pair, and a complete pair takes precedence wherever
 * the id's text is built. Two switches set at construction decide whether the setters for server
 * id, percentage and multiplicity have an effect.
 */
#include "uem/SessionStateFields.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/UrlEncoding.h"
#include "uem/Percentage.h"
#include "util/StringPredicates.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;

bool isSessionIdCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
}

// toV3Text writes extra keys back without encoding them, so a character admitted here must also be
// one that isStateTextCharacter allows; otherwise a single extra key would get the whole written
// text discarded.
bool isExtraKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '*' || c == '+' || c == '%' || c == ':';
}

template <typename Predicate>
bool allOf(const std::string& text, Predicate predicate) {
    for (char c : text) {
        if (!predicate(c)) return false;
    }
    return true;
}

void appendParameter(std::string& text, const char* name, const std::string& value) {
    text += '=';
    text += name;
    text += '=';
    text += technology::ws::urlEncode(value);
}

// A state other than excluded or included, UNDECIDED (3) among them, is written as 2, which reads
// back as blocked.
char stateDigit(std::int32_t state) {
    if (state == SessionStateFields::EXCLUDED) return '0';
    return state == SessionStateFields::INCLUDED ? '1' : '2';
}

// Splits at every separator, empty pieces kept.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

// Writes value on success alone, so a failed read leaves the caller's field as it was. "100000" is
// taken, "100001" and "-1" are not.
bool readBoundedPercentage(const std::string& text, std::int32_t& value) {
    std::int32_t read = 0;
    if (!readInt32(text, read) || read < 0 || read > Percentage::ALL) return false;
    value = read;
    return true;
}

}  // namespace

bool isMobileIdText(const std::string& text) {
    return allOf(text, [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

bool readInt32(const std::string& text, std::int32_t& value) {
    std::size_t position = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) position = 1;
    if (position == text.size()) return false;
    // strtoll would skip leading blanks and stop quietly at trailing junk, so the digits are
    // checked before it runs.
    for (std::size_t i = position; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    errno = 0;
    const long long read = std::strtoll(text.c_str(), nullptr, 10);
    // Reading into the wider type shows 2147483648 as out of range instead of cutting it to a
    // negative number; ERANGE covers texts too large even for long long.
    if (errno == ERANGE || read < std::numeric_limits<std::int32_t>::min() ||
        read > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    value = static_cast<std::int32_t>(read);
    return true;
}

// Without the extended switch the verdict starts as PASSED, so toV3Text writes "ol=0" even for an
// otherwise empty state. With the switch the verdict stays out of the text until one is set.
SessionStateFields::SessionStateFields(technology::ws::ConditionalLog* logValue, bool serverIdSwitch,
                                       bool extendedSwitch)
    : log(logValue),
      serverIdEnabled(serverIdSwitch),
      extendedEnabled(extendedSwitch),
      overloadVerdict(extendedSwitch ? NOT_DECIDED : PASSED) {}

bool SessionStateFields::operator==(const SessionStateFields& other) const {
    // A percentage left over while hasPercentage is false makes no difference. App states compare
    // in order, so the same entries in another order make two states unequal.
    if (hasPercentage != other.hasPercentage || (hasPercentage && percentage != other.percentage)) return false;
    return serverId == other.serverId && sessionId == other.sessionId && mobileVisitorId == other.mobileVisitorId &&
           mobileSessionNumber == other.mobileSessionNumber && mobileAppName == other.mobileAppName &&
           appStates == other.appStates && overloadVerdict == other.overloadVerdict &&
           multiplicity == other.multiplicity;
}

void SessionStateFields::reset() {
    sessionId.clear();
    mobileVisitorId.clear();
    mobileSessionNumber.clear();
    appStates.clear();
    extraParams.clear();
    serverId = 0;
    hasPercentage = false;
    percentage = 0;
    multiplicity = 0;
    overloadVerdict = extendedEnabled ? NOT_DECIDED : PASSED;
}

void SessionStateFields::setSessionId(std::string id) {
    // An empty id passes this check and clears the session id; a rejected one leaves the earlier
    // id in place.
    if (allOf(id, isSessionIdCharacter)) {
        sessionId = std::move(id);
        return;
    }
    KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "Malformed session state: session id '%s' invalid", id.c_str());
}

void SessionStateFields::setSessionIdText(const std::string& text) {
    // An underscore makes the text a pair, so a plain id containing one is not taken here although
    // setSessionId would accept it. "17_42" gives visitor 17 and session 42. "17_4_2" fails
    // because its second half still holds an underscore, and then nothing changes.
    const std::size_t underscore = text.find('_');
    if (underscore == std::string::npos) {
        setSessionId(text);
        return;
    }
    const std::string visitor = text.substr(0, underscore);
    const std::string session = text.substr(underscore + 1);
    if (!isMobileIdText(visitor) || !isMobileIdText(session)) return;
    mobileVisitorId = visitor;
    mobileSessionNumber = session;
    sessionId.clear();
}

std::string SessionStateFields::getSessionIdText() const {
    std::string text;
    text.reserve(sessionIdTextLength());
    appendSessionIdText(text);
    return text;
}

void SessionStateFields::appendSessionIdText(std::string& out) const {
    if (hasMobileSessionPair()) {
        out += mobileVisitorId;
        out += '_';
        out += mobileSessionNumber;
    } else {
        out += sessionId;
    }
}

// Must agree with appendSessionIdText, because getSessionIdText and toV2Text reserve their space
// by it: "17_42" counts 2 + 1 + 2.
std::size_t SessionStateFields::sessionIdTextLength() const {
    if (hasMobileSessionPair()) {
        return mobileVisitorId.size() + 1 + mobileSessionNumber.size();
    }
    return sessionId.size();
}

bool SessionStateFields::hasSessionId() const { return !sessionId.empty() || hasMobileSessionPair(); }

std::int32_t SessionStateFields::getAppState(const std::string& name) const {
    for (const AppState& entry : appStates) {
        if (entry.name == name) return entry.state;
    }
    return UNDECIDED;
}

void SessionStateFields::setAppState(const std::string& name, std::int32_t state) {
    for (AppState& entry : appStates) {
        if (entry.name == name) {
            entry.state = state;
            return;
        }
    }
    appStates.push_back(AppState{name, state});
}

// A repeated name is appended again and counts toward the limit, but getAppState and setAppState
// stop at the first entry, so the earlier one decides.
void SessionStateFields::addAppState(const std::string& name, char state) {
    if (state < '0' || state > '2') {
        KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "Session state: Ignoring invalid app state: %s", name.c_str());
        return;
    }
    if (appStates.size() >= MAX_APP_STATES) {
        KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "Session state: Ignoring app state beyond %zu applications: %s",
                          MAX_APP_STATES, name.c_str());
        return;
    }
    appStates.push_back(AppState{name, state - '0'});
}

// With the switch off the call has no effect. parseV3 fills the field directly, and toV3Text then
// leaves it out.
void SessionStateFields::setServerId(std::int32_t id) {
    if (serverIdEnabled) serverId = id;
}

void SessionStateFields::setPercentage(std::int32_t value) {
    if (!extendedEnabled) return;
    percentage = value;
    hasPercentage = true;
}

void SessionStateFields::setMultiplicity(std::int32_t value) {
    if (extendedEnabled) multiplicity = value;
}

// Server 5, session id abc and the included application shop give
// "=3=srv=5=sn=abc=ol=0=app:shop=1" when the server switch is on and the extended one off.
std::string SessionStateFields::toV3Text() const {
    std::string text = "=3";
    if (serverIdEnabled && serverId != 0) appendParameter(text, "srv", std::to_string(serverId));
    if (!sessionId.empty()) appendParameter(text, "sn", sessionId);
    if (!mobileVisitorId.empty()) appendParameter(text, "mvisitor", mobileVisitorId);
    if (!mobileSessionNumber.empty()) appendParameter(text, "msn", mobileSessionNumber);
    if (hasPercentage) appendParameter(text, "perc", std::to_string(percentage));
    // The digit is not the enum's value: PASSED (1) goes out as 0 and BLOCKED_BY_OVERLOAD (2) as
    // 1.
    if (overloadVerdict != NOT_DECIDED) appendParameter(text, "ol", overloadVerdict == BLOCKED_BY_OVERLOAD ? "1" : "0");
    if (multiplicity != 0) appendParameter(text, "mul", std::to_string(static_cast<std::uint32_t>(multiplicity)));
    for (const AppState& entry : appStates) {
        text += "=app:";
        text += technology::ws::urlEncode(entry.name);
        text += '=';
        text += stateDigit(entry.state);
    }
    for (const auto& extra : extraParams) {
        text += '=';
        text += extra.first;
        text += '=';
        text += technology::ws::urlEncode(extra.second);
    }
    // parseSessionState recognises this form by "=3=", so a state without parameters needs the
    // closing separator.
    if (text.size() == 2) text += '=';
    return text;
}

void SessionStateFields::parseV3(const std::string& text) {
    reset();
    const std::vector<std::string> tokens = split(text, '=');
    // The text starts with '=', so tokens 0 and 1 are an empty piece and the version; the pairs
    // begin at 2. A last key without a value is passed over, and "=3=" yields no pair.
    for (std::size_t i = 2; i + 1 < tokens.size(); i += 2) {
        const std::string& key = tokens[i];
        // Decoded after the split, so that an encoded '=' inside a value does not end it.
        const std::string value = technology::ws::urlDecode(tokens[i + 1]);
        if (key == "srv") {
            if (!readInt32(value, serverId)) {
                KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "Ignoring unparsable srv param in v3 session state: %s",
                                  value.c_str());
                // readInt32 leaves its target alone on failure; without this line a bad srv after
                // a good one would keep the earlier id.
                serverId = 0;
            }
        } else if (key == "sn") {
            setSessionId(value);
        } else if (key == "mvisitor" || key == "msn") {
            if (!isMobileIdText(value)) {
                KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "Ignoring malformed %s param in v3 session state: %s",
                                  key.c_str(), value.c_str());
            } else {
                (key == "msn" ? mobileSessionNumber : mobileVisitorId) = value;
            }
        } else if (key == "perc") {
            // A bad value also withdraws a percentage that an earlier perc pair had set.
            hasPercentage = readBoundedPercentage(value, percentage);
        } else if (key == "mul") {
            static_cast<void>(readBoundedPercentage(value, multiplicity));
        } else if (key == "ol") {
            // A value other than "0" counts as blocked, an empty one included.
            overloadVerdict = value == "0" ? PASSED : BLOCKED_BY_OVERLOAD;
        } else if (key.compare(0, 4, "app:") == 0) {
            if (value.size() == 1) {
                addAppState(technology::ws::urlDecode(key.substr(4)), value[0]);
            } else {
                KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "Ignoring unparsable app stat ein v3 session state: %s",
                                  value.c_str());
            }
        } else if (allOf(key, isExtraKeyCharacter) && extraParams.size() < MAX_APP_STATES) {
            // Unknown parameters are kept so that toV3Text can hand them back.
            extraParams.emplace_back(key, value);
        }
    }
}

// Reads "visitor_session_app_m", for example "17_42_shop_m". A raw underscore in the application
// name makes five pieces, and the cookie is ignored. The checks come before the first assignment,
// so a rejected cookie changes nothing.
void SessionStateFields::applyMobileAdkCookie(const std::string& value) {
    if (!util::endsWith(value, "_m")) return;
    const std::vector<std::string> pieces = split(value, '_');
    if (pieces.size() != 4) return;
    if (!isMobileIdText(pieces[0])) {
        KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "Malformed mobile ADK cookie: visitor invalid in '%s'",
                          value.c_str());
        return;
    }
    if (!isMobileIdText(pieces[1])) {
        KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "Malformed mobile ADK cookie: session invalid in '%s'",
                          value.c_str());
        return;
    }
    mobileAppName = technology::ws::urlDecode(pieces[2]);
    mobileVisitorId = pieces[0];
    mobileSessionNumber = pieces[1];
    sessionId.clear();
}

}  // namespace uem

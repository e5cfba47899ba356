/*
 * Turns the visit state into cookie text and back, choosing the form by format number when writing
 * and by the first characters when reading. Versions 1 and 2 share the layout
 * "server$session|applications", handled here, while version 3 is passed on to SessionStateFields.
 * Reading checks length and control characters before a parser sees the text. The state texts
 * built by sessionStateText pass a character check on the way out, and one that fails is replaced
 * by an empty text.
 */
#include "uem/SessionStateText.h"

#include <cstdio>

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/UrlEncoding.h"
#include "uem/SessionStateFields.h"
#include "util/Base64.h"
#include "util/Log.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;
using Format = agent::configuration::SessionStateFormat;

// Applies to the whole id between the separators, for a mobile pair both numbers and the
// underscore. Exactly 32 characters still pass.
const std::size_t maxSessionPartLength = 32;

// The separators of the text forms, such as '$', '|', '=' and '_', belong to the set, as does the
// '%' of URL encoding. Without them keepIfClean would discard texts that are well formed.
constexpr bool isStateTextCharacter(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '$':
        case '%':
        case '*':
        case '+':
        case '-':
        case '.':
        case '/':
        case ':':
        case '=':
        case '_':
        case '|':
            return true;
        default:
            return false;
    }
}

bool debugOn(const SessionStateFields& state) {
    return state.log != nullptr && state.log->isEnabled(DebugCategory::RUM);
}

void logControlCharacters(const SessionStateFields& state, const std::string& text) {
    if (!debugOn(state)) return;
    std::string line = "Malformed state cookie (contains unexpected characters): ";
    char hex[16];
    for (char c : text) {
        // The character is widened with its sign, so a byte from 0x80 up prints as eight digits:
        // 0xE4 becomes "FFFFFFE4 ", ten bytes with the terminator, which hex can hold.
        std::snprintf(hex, sizeof(hex), "%02X ",
                      static_cast<unsigned>(static_cast<std::int32_t>(static_cast<signed char>(c))));
        line += hex;
    }
    state.log->log(DebugCategory::RUM, line.c_str());
}

// Writes names and digits in turn, as in "shop|1|blog|0", with no bar in front; toV2Text puts that
// one before the list.
std::string stateList(const SessionStateFields& state) {
    std::string list;
    for (const AppState& entry : state.appStates) {
        if (!list.empty()) list += '|';
        list += technology::ws::urlEncode(entry.name);
        list += '|';
        list += entry.state == SessionStateFields::EXCLUDED   ? '0'
                : entry.state == SessionStateFields::INCLUDED ? '1'
                                                              : '2';
    }
    return list;
}

// isStateTextCharacter by byte value: every state text the agent writes is checked.
struct StateTextBytes {
    bool allowed[256] = {};
    constexpr StateTextBytes() {
        for (int byte = 0; byte < 256; ++byte) allowed[byte] = isStateTextCharacter(static_cast<char>(byte));
    }
};
constexpr StateTextBytes stateTextBytes;

bool isStateText(const std::string& text) {
    for (char c : text) {
        // Without the cast, a byte from 0x80 up could become a negative index where char is
        // signed.
        if (!stateTextBytes.allowed[static_cast<unsigned char>(c)]) return false;
    }
    return true;
}

// sanitizeSessionStateText for a text made here: handed on, not copied.
std::string keepIfClean(const SessionStateFields& state, std::string text) {
    if (isStateText(text)) return text;
    return sanitizeSessionStateText(state, text);
}

}  // namespace

void parseSessionState(SessionStateFields& state, const std::string& text) {
    // An empty text is a version 2 text without parts, so it resets the state, whereas the
    // rejections below leave the state as it was.
    if (text.empty()) {
        parseV2(state, text);
        return;
    }
    if (text.size() > SessionStateFields::MAX_TEXT_LENGTH) {
        KESTROVA_WS_DEBUG(state.log, DebugCategory::RUM, "Session state of %zu bytes is too long; ignoring it",
                          text.size());
        return;
    }
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 31) {
            logControlCharacters(state, text);
            return;
        }
    }
    // A leading '=' marks a text that names its version, so "=4=" is refused rather than read as
    // version 2.
    if (text[0] != '=') {
        parseV2(state, text);
    } else if (text.compare(0, 3, "=3=") == 0) {
        state.parseV3(text);
    } else {
        KESTROVA_WS_DEBUG(state.log, DebugCategory::RUM, "Unrecognized session state format: %s", text.c_str());
    }
}

std::string sessionStateText(const SessionStateFields& state, std::int32_t format) {
    // Versions 1 and 2 differ in the application list alone: plain for 1, Base64 for 2.
    switch (format) {
        case Format::VERSION_1:
            return keepIfClean(state, toV2Text(state, false));
        case Format::VERSION_2:
            return keepIfClean(state, toV2Text(state, true));
        case Format::VERSION_3:
            return keepIfClean(state, state.toV3Text());
        default:
            return std::string();
    }
}

// Under versions 1 and 2 the cookie holds the bare id, without server id or application states;
// version 3 puts the full state text there.
std::string sessionCookieText(const SessionStateFields& state, std::int32_t format) {
    if (isSessionIdCookieFormat(format)) return state.getSessionIdText();
    return sessionStateText(state, format);
}

bool isSessionIdCookieFormat(std::int32_t format) { return format == Format::VERSION_1 || format == Format::VERSION_2; }

std::string sanitizeSessionStateText(const SessionStateFields& state, const std::string& text) {
    if (isStateText(text)) return text;
    if (state.log != nullptr && state.log->isEnabled(util::Log::LOG_WARNING)) {
        const std::string line = "Discarding session state with unexpected characters: " + text;
        state.log->log(util::Log::LOG_WARNING, line.c_str());
    }
    return std::string();
}

// Server 5, id abc and application app included give "5$abc|app|1", or "5$abc|YXBwfDE" with the
// list in Base64 and its padding taken off. parseV2 puts the padding back.
std::string toV2Text(const SessionStateFields& state, bool base64List) {
    // Sized once and each part appended once: the text is made twice per
    // request.
    const std::string serverId =
        state.serverIdEnabled && state.serverId != 0 ? std::to_string(state.serverId) + "$" : std::string();
    std::string list;
    if (!state.appStates.empty()) {
        list = stateList(state);
        if (base64List) {
            list = util::Base64::encode(list);
            while (!list.empty() && list.back() == '=') list.pop_back();
        }
    }
    std::string text;
    text.reserve(serverId.size() + state.sessionIdTextLength() + (state.appStates.empty() ? 0 : 1 + list.size()));
    text += serverId;
    state.appendSessionIdText(text);
    if (state.appStates.empty()) return text;
    text += '|';
    text += list;
    return text;
}

void parseV2(SessionStateFields& state, const std::string& text) {
    // Parsing fills a fresh value that replaces the state at the very end, so separators in the
    // wrong order or an oversized id leave the caller's state untouched. Fields this form does not
    // carry, such as the percentage, return to their start values.
    SessionStateFields next(state.log, state.serverIdEnabled, state.extendedEnabled);
    next.mobileAppName = state.mobileAppName;
    std::size_t sessionStart = 0;
    const std::size_t dollar = text.find('$');
    if (dollar != std::string::npos) {
        // An unreadable number counts as no server id, and the rest of the text is still read.
        if (!readInt32(text.substr(0, dollar), next.serverId)) next.serverId = 0;
        sessionStart = dollar + 1;
    }
    const std::size_t bar = text.find('|');
    // With a bar before the dollar the session part would end before it starts, and the unsigned
    // subtraction below would wrap around.
    if (bar != std::string::npos && bar < sessionStart) {
        KESTROVA_WS_DEBUG(state.log, DebugCategory::RUM, "Malformed state cookie, wrong order of separators: %s",
                          text.c_str());
        return;
    }
    const std::size_t sessionEnd = bar == std::string::npos ? text.size() : bar;
    if (sessionEnd - sessionStart > maxSessionPartLength) {
        KESTROVA_WS_DEBUG(state.log, DebugCategory::RUM, "session cookie \"%s\"is too big; ignoring it", text.c_str());
        return;
    }
    next.setSessionIdText(text.substr(sessionStart, sessionEnd - sessionStart));
    if (bar != std::string::npos) {
        // A plain list has a further bar between name and state while Base64 text contains none,
        // which tells the two forms apart.
        if (text.find('|', bar + 1) == std::string::npos) {
            // The padding is filled up to a multiple of four before decoding: "YXBwfDE" has 7
            // characters and gets one '='.
            std::string list = text.substr(bar + 1);
            while (list.size() % 4 != 0) list += '=';
            std::string decoded;
            if (util::Base64::decode(list, decoded)) {
                // The added bar gives the decoded list the shape of the plain one. A list that
                // can't be decoded costs the application states, but server id and session id are
                // still taken over.
                parseAppList(next, "|" + decoded, 0);
            } else {
                KESTROVA_WS_DEBUG(state.log, DebugCategory::RUM, "Deobfuscating applications list failed with '%s'",
                                  "invalid Base64 text");
            }
        } else {
            parseAppList(next, text, bar);
        }
    }
    state = next;
}

// The position must stand on the bar before a name. In "|shop|1|blog|0" the first end is 5, the
// state is the character at 6, and the position moves on to 7, the next bar. Entries read before a
// malformed spot stay in the state.
void parseAppList(SessionStateFields& state, const std::string& text, std::size_t position) {
    if (position >= text.size()) return;
    if (text[position] != '|') {
        KESTROVA_WS_DEBUG(state.log, DebugCategory::RUM, "Malformed state cookie (name separator missing): %s",
                          text.c_str());
        return;
    }
    for (;;) {
        const std::size_t end = text.find('|', position + 1);
        if (end == std::string::npos) {
            KESTROVA_WS_DEBUG(state.log, DebugCategory::RUM, "Malformed state cookie (unterminated app name): %s",
                              text.c_str());
            return;
        }
        if (end + 1 == text.size()) {
            KESTROVA_WS_DEBUG(state.log, DebugCategory::RUM, "Malformed state cookie (truncated before app state): %s",
                              text.c_str());
            return;
        }
        // addAppState may turn an entry down; the loop still goes on to the next one.
        state.addAppState(technology::ws::urlDecode(text.substr(position + 1, end - position - 1)), text[end + 1]);
        position = end + 2;
        if (position >= text.size()) return;
        if (text[position] != '|') {
            KESTROVA_WS_DEBUG(state.log, DebugCategory::RUM, "Malformed state cookie (name separator missing): %s",
                              text.c_str());
            return;
        }
    }
}

// Follows parseV2's rule for the number before the dollar without building a state. "5$abc" gives
// 5, while a missing dollar, a bar before it and an unreadable number all give 0.
std::int32_t serverIdFromSessionCookie(const std::string& text) {
    const std::size_t dollar = text.find('$');
    const std::size_t bar = text.find('|');
    if (dollar == std::string::npos || (bar != std::string::npos && bar < dollar)) return 0;
    std::int32_t id = 0;
    return readInt32(text.substr(0, dollar), id) ? id : 0;
}

}  // namespace uem

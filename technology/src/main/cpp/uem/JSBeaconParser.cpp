/*
 * Splits the signal text of a browser beacon into server id, session and latency cookies, referer,
 * visit id and application. parse clears the results of the previous call and then picks one of
 * two forms: parameters joined by ampersands, or tokens separated by semicolons with an optional
 * tail that starts at the first dollar sign. Fields that the text does not mention keep their
 * cleared values. The parser holds the state of one signal, so results must be read before the
 * next parse.
 */
#include "uem/JSBeaconParser.h"

#include <cstddef>

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/UrlEncoding.h"
#include "uem/SessionStateFields.h"
#include "uem/UrlParameters.h"

namespace uem {

namespace {

// The equals sign belongs to the prefix so that a cookie named ab does not match a token abc=1. A
// name that already ends in one is taken as it is. Requires: name is not null.
std::string cookiePrefix(const char* name) {
    std::string prefix(name);
    if (prefix.empty() || prefix.back() != '=') prefix += '=';
    return prefix;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix compares unequal, so no length check is needed.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Calls `piece` with every part of `text` between separators, empty parts
// included.
template <typename Piece>
void forEachPiece(const std::string& text, char separator, Piece piece) {
    // With a dollar sign as separator, a$$b gives a, an empty piece and b; an empty text gives one
    // empty piece.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        piece(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return;
        start = end + 1;
    }
}

}  // namespace

JSBeaconParser::JSBeaconParser(const char* sessionCookieName, const char* latencyCookieName)
    : sessionCookiePrefix_(cookiePrefix(sessionCookieName)), latencyCookiePrefix_(cookiePrefix(latencyCookieName)) {}

void JSBeaconParser::reset() {
    serverId_ = 0;
    sessionCookie_.clear();
    latencyCookie_.clear();
    referer_.clear();
    visitId_.clear();
    app_.clear();
    hasSessionCookie_ = false;
    hasApp_ = false;
}

void JSBeaconParser::parse(technology::ws::ConditionalLog* log, const std::string& signal, const std::string& suffix) {
    reset();
    // Any semicolon selects the token form, even if ampersands occur too. The suffix plays no part
    // in the ampersand form.
    if (signal.find(';') == std::string::npos && signal.find('&') != std::string::npos) {
        parseSplitSignal(log, signal);
        return;
    }
    // Joined before the search, so the dollar tail may begin in the signal or in the suffix. From
    // sc=1;app=x$svrid=7 the tail is $svrid=7 and the tokens are sc=1 and app=x.
    const std::string whole = signal + suffix;
    const std::size_t dollar = whole.find('$');
    if (dollar == std::string::npos) {
        parseSignal(whole);
        return;
    }
    parseUrlParamString(log, whole.substr(dollar));
    parseSignal(whole.substr(0, dollar));
}

void JSBeaconParser::parseSplitSignal(technology::ws::ConditionalLog* log, const std::string& signal) {
    const UrlParameters parameters = UrlParameters::parse(signal);
    std::string value;
    if (parameters.get("svrid", value)) {
        std::int32_t serverId = 0;
        // Read into a local first, so a malformed number leaves the server id at 0.
        if (readInt32(value, serverId)) {
            serverId_ = serverId;
        } else {
            KESTROVA_WS_DEBUG(log, technology::ws::DebugCategory::RUM,
                              "JSBeaconParser::parseSplitSignal: Parsing serverId (%s) failed", value.c_str());
        }
    }
    if (parameters.get("app", value)) {
        app_ = value;
        // Set apart from the text, so that an application given as empty differs from one not
        // given.
        hasApp_ = true;
    }
}

void JSBeaconParser::parseUrlParamString(technology::ws::ConditionalLog* log, const std::string& text) {
    static const std::string serverIdName = "svrid=";
    // The text begins with the separator, so the first piece is empty and matches nothing. If
    // svrid occurs more than once, the last readable number wins.
    forEachPiece(text, '$', [&](const std::string& piece) {
        if (!startsWith(piece, serverIdName)) return;
        const std::string value = piece.substr(serverIdName.size());
        std::int32_t serverId = 0;
        if (readInt32(value, serverId)) {
            serverId_ = serverId;
        } else {
            KESTROVA_WS_DEBUG(log, technology::ws::DebugCategory::RUM,
                              "JSBeaconParser::parseUrlParamString: Parsing serverId (%s) failed", value.c_str());
        }
    });
}

// Tokens are matched from their first character without trimming, so one with a leading space is
// ignored. The configured cookie names are tested first and win over the fixed names; a repeated
// token replaces the earlier value.
void JSBeaconParser::parseSignal(const std::string& text) {
    static const std::string refererName = "referer=";
    static const std::string visitIdName = "visitID=";
    const std::string nullSession = sessionCookiePrefix_ + "null";
    forEachPiece(text, ';', [&](const std::string& token) {
        using technology::ws::urlDecode;
        if (startsWith(token, sessionCookiePrefix_)) {
            hasSessionCookie_ = true;
            // The value null, compared before decoding, means that the browser has no session
            // cookie to report: the flag is set and this token leaves the cookie text alone.
            if (token != nullSession) sessionCookie_ = urlDecode(token.substr(sessionCookiePrefix_.size()));
        } else if (startsWith(token, latencyCookiePrefix_)) {
            latencyCookie_ = urlDecode(token.substr(latencyCookiePrefix_.size()));
        } else if (startsWith(token, refererName)) {
            referer_ = urlDecode(token.substr(refererName.size()));
        } else if (startsWith(token, visitIdName)) {
            visitId_ = urlDecode(token.substr(visitIdName.size()));
        } else if (token.size() > 3 && token.compare(0, 3, "app") == 0) {
            // The fourth character, normally '=', is skipped unread.
            app_ = urlDecode(token.substr(4));
            // Also reached for app= with nothing after it, which gives an empty application; a
            // bare app is too short and is ignored.
            hasApp_ = true;
        }
    });
}

}  // namespace uem

// The text forms of the session state: reading a state text of any format,
// writing the configured format (version 2 with a plain or Base64 application
// list, or version 3), the shorter session text that reports carry, the
// character check every written state passes, and the server id at the head
// of a version 2 text. Pure functions over a state; the request's thread.
#pragma once

#include <cstdint>
#include <string>

#include "agent/configuration/SessionStateFormat.h"

namespace uem {

class SessionStateFields;

// Reads a state text of any format into the state; a text that cannot be
// read at all leaves it unchanged.
void parseSessionState(SessionStateFields& state, const std::string& text);
// The state in the format, passed through sanitizeSessionStateText; the empty
// text for an unknown format.
std::string sessionStateText(const SessionStateFields& state, std::int32_t format);
// The session-id text for the version 2 formats, else sessionStateText.
std::string sessionCookieText(const SessionStateFields& state, std::int32_t format);
// Whether sessionCookieText is the session-id text in this format.
bool isSessionIdCookieFormat(std::int32_t format);
// The text when every character is allowed, else the empty text and a warning.
std::string sanitizeSessionStateText(const SessionStateFields& state, const std::string& text);
std::string toV2Text(const SessionStateFields& state, bool base64List);
void parseV2(SessionStateFields& state, const std::string& text);
// Reads "|name|state" entries from position on into the state's applications.
void parseAppList(SessionStateFields& state, const std::string& text, std::size_t position);
// The server id before "$" of a version 2 text; 0 when there is none.
std::int32_t serverIdFromSessionCookie(const std::string& text);

}  // namespace uem

// Texts for log lines, properties and messages with their secrets masked:
// whatever follows a secret-looking name hidden, user information of URLs as
// "****". Plain functions; any thread.
#pragma once

#include <string>

namespace agent {

// What stands in a log line for a hidden value.
extern const char* const HIDDEN_SECRET;

// Text of any form as a log line, property or message may show it: a command
// line, an option text, an environment entry, an option value. It falls into
// pieces at ASCII white space that no backslash escapes and at ','. In a piece
// that holds a secret-looking name (tenanttoken, --api-key, DB_PASSWORD, ...),
// everything after the name (but one '=' or ':') is "<hidden>", whatever
// separates it from the name; when what follows the name in its piece may be
// a mere separator ("--tenanttoken", "tenanttoken%3D", a short value), the
// next non-empty piece is hidden as well. User information of URLs is "****".
// A secret that itself holds white space or ',' is hidden up to there only.
std::string maskSecretText(const std::string& text);

// The value of a name as a log line may show it: hidden when the name looks
// secret (holds token, password, secret, credential, auth, cookie, api key,
// ...; case does not matter), else masked as maskSecretText masks it.
std::string maskValue(const std::string& name, const std::string& value);

}  // namespace agent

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
// pieces at ASCII white space that no backslash escapes and at ','. A
// secret-named name is a whole run of letters, digits, '_' and '-' (after any
// leading dashes) that ends in a secret word (tenanttoken, --api-key,
// DB_PASSWORD, client_secret, auth, ...; case and '-'/'_' do not matter) and
// is followed by a separator ('=', ':', their encodings and look-alikes, white
// space, a quote, ',', ';', the end of its piece): never one inside a longer
// name ("--auth-port", "auth-service"), before '/' or '.' ("tokenizer.js",
// "/srv/auth/app.js") or a step of a path ("/var/log/auth"). In a piece that
// holds one, everything after it (but one '=' or ':') is "<hidden>"; when what
// follows it in its piece may be a mere separator ("--tenanttoken",
// "tenanttoken%3D", a short value), the next non-empty piece is hidden as well.
// User information of URLs (only after "scheme://") is "****". Last, every
// secret value the agent holds is hidden wherever it stands
// (util::secrets::redact).
std::string maskSecretText(const std::string& text);

// maskSecretText without the agent's registered values: the name rules only.
std::string maskNamedSecrets(const std::string& text);

// The value of a name as a log line may show it: hidden when the name is
// secret-named (ends in a secret word), else masked as maskSecretText masks it.
std::string maskValue(const std::string& name, const std::string& value);

// Whether name (a variable's, an option's, a query parameter's) ends in a
// secret word: its values are secrets.
bool isSecretName(const std::string& name);

// Whether an option value holds a second item: a secret-named name with a
// value after it ("T tenanttoken:S", "T --tenanttoken S", "x=token=S") or URL
// user information (what maskNamedSecrets would change), or white space, ','
// or ';' followed by a secret-named name ("T;tenanttoken", its value cut off).
bool holdsSecretItem(const std::string& value);

}  // namespace agent

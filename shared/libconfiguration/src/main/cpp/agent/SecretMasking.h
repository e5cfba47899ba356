// Texts for log lines and properties with their secrets masked: values of
// secret-looking names hidden, user information of URLs as "****". Plain
// functions; any thread.
#pragma once

#include <string>

namespace agent {

// What stands in a log line for a hidden value.
extern const char* const HIDDEN_SECRET;

// Whether a variable, option or directive name looks secret (token, password,
// secret, key, credential, authorisation, ...); case and a leading '-' do not matter.
bool isSecretName(const std::string& name);

// The value of a name as a log line may show it: hidden when the name looks
// secret, else with the user information of URLs masked.
std::string maskValue(const std::string& name, const std::string& value);

// One "name=value" entry or command-line word for a log line: the value of a
// name that looks secret as "<hidden>", user information of URLs as "****".
std::string maskSecrets(const std::string& assignment);

// Text of any form that may hold a secret after its name (an option item
// whose separators were mistyped: "tenant=T tenanttoken=x", "tenanttoken:x",
// "tenanttoken x"): what follows a secret-looking word and its separator ('=',
// ':' or a blank) as "****", user information of URLs as "****".
std::string maskTextAfterSecretName(const std::string& text);

// An option text (comma-separated "name=value" items) with every item masked,
// whatever its form.
std::string maskOptionText(const std::string& optionText);

// A command line (words separated by blanks) with every word masked and the
// word after a secret-looking option ("--password x") hidden.
std::string maskCommandLine(const std::string& commandLine);

}  // namespace agent

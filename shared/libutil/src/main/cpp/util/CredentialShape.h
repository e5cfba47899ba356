// The one rule that decides whether a held secret is hidden in every text or
// only where it stands: a value that may be an ordinary word ("true", "node",
// "info", "http", "localhost") would take that word out of every log line.
// Plain function; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace util {
namespace secrets {

// Values shorter than this may be words: they are hidden where they stand only.
constexpr std::size_t CREDENTIAL_MINIMUM_LENGTH = 8;

// Whether value can only be a credential, so that hiding it wherever it stands
// takes no ordinary text away: at least CREDENTIAL_MINIMUM_LENGTH bytes, and
// neither a number, a boolean, a word of letters (of one case or capitalised,
// at most twelve) or two joined by '-', '_' or '.', a scheme's name
// ("git+https"), a URL scheme, a URL without user information (its scheme's
// letters of one case) nor a shell reference ("$NAME", "${...}", "$(...)").
bool isCredentialShaped(const std::string& value);

// Whether text (a value as a command line or a variable gives it, quotes
// around it allowed) is a reference the shell replaces ("$NAME", "${NAME...",
// "$(command..."): no secret in itself.
bool isShellReference(const std::string& text);

}  // namespace secrets
}  // namespace util

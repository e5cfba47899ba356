// Small text functions of real-user monitoring shared by several request
// paths: the random session identifier, the session cookie's domain and the
// browser agent's location and URI for an application. Pure functions; any
// thread (the random generator serialises itself).
#pragma once

#include <string>

namespace util {
class RandomGenerator;
}

namespace technology {
namespace ws {
namespace config {
class ToplevelDomainRegistry;
class UemApplicationConfiguration;
}
}  // namespace ws
}  // namespace technology

namespace uem {

// No byte below 0x20 and no DEL: text from a request that the agent takes over.
bool isPrintableText(const std::string& text);
// 16 random bytes from the kernel (the generator only when that fails) as
// 32 upper-case hexadecimal characters.
std::string generateSessionId(util::RandomGenerator& random);
// The application's configured domain, else the domain the public-suffix
// rules give the host; the empty text (a host-only cookie) when they give none.
std::string getCookieDomain(const technology::ws::config::UemApplicationConfiguration& application,
                            const technology::ws::config::ToplevelDomainRegistry& topLevelDomains,
                            const std::string& host);
// The configured (debug) agent location, else `base` ending in "/".
std::string getJsAgentLocation(const technology::ws::config::UemApplicationConfiguration& application,
                               const std::string& base, bool debug);
// The location followed by the application's (debug) browser agent file name.
std::string getJsAgentUri(const technology::ws::config::UemApplicationConfiguration& application,
                          const std::string& base, bool debug);
// Replaces every occurrence of `from` (not empty) left to right; inserted text
// is not scanned again.
void replaceAll(std::string& text, const std::string& from, const std::string& to);
// The text as the value of a double-quoted HTML attribute: & " ' < > as
// character references, so the DOM reads the text back unchanged.
std::string escapeHtmlAttribute(const std::string& text);
// The text inside a quoted JavaScript string in a script element: quotes,
// backslash, < > and control characters as \x escapes, U+2028 and U+2029 as
// \u escapes, so it can neither end the string nor the element.
std::string escapeScriptString(const std::string& text);

}  // namespace uem

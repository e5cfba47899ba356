// Small text functions of real-user monitoring shared by several request
// paths: the random session identifier, the session cookie's domain and the
// browser agent's location and URI for an application. Pure functions; any
// thread (the random generator serialises itself).
#pragma once

#include <cstddef>
#include <string>

namespace util {
class RandomGenerator;
}

namespace technology {
namespace ws {
namespace config {
class ToplevelDomainRegistry;
class UemApplicationConfiguration;
}  // namespace config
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
// The same appended to location.
void appendJsAgentLocation(std::string& location,
                           const technology::ws::config::UemApplicationConfiguration& application,
                           const std::string& base, bool debug);
// The location followed by the application's (debug) browser agent file name.
std::string getJsAgentUri(const technology::ws::config::UemApplicationConfiguration& application,
                          const std::string& base, bool debug);
// The same appended to uri.
void appendJsAgentUri(std::string& uri, const technology::ws::config::UemApplicationConfiguration& application,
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
// Outside text for a log line: control characters as \xNN, so the text can
// neither end the line nor forge another; cut at the limit with a note of
// the full length.
std::string quoteForLog(const std::string& text, std::size_t limit);
// Request headers whose values are credentials or cookies (Cookie,
// Authorization, Proxy-Authorization, any letter case): never shown in clear.
bool isSecretHeader(const std::string& name);
// Appends the text as a JSON string: quotes, backslash and control characters
// escaped, bytes that are no UTF-8 as U+FFFD, so any JSON reader takes it.
void appendJsonString(std::string& out, const std::string& text);

}  // namespace uem

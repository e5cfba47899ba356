// Readers of the debug and tuning text that the server's runtime
// configuration carries for the web request layer: a JSON object whose
// "longMap" and "booleanMap" members name flags. Stateless; any thread.
#pragma once

#include <string>
#include <vector>

namespace util {
class FlagRegistry;
}

namespace technology {
namespace ws {
namespace config {

// Applies "longMap" (numbers, or texts read as atoi reads them) as integer
// flags and then "booleanMap" (booleans, or texts where only "true" is on) as
// boolean flags of priority -1. A text that is not a JSON object, or one
// without "longMap", sets nothing: "booleanMap" alone is not applied.
void parseDebugLongMap(const std::string& text, util::FlagRegistry& flags, bool alsoDefault);

// The webserver debug switches that "booleanMap" turns on, as "<name>=true":
// only names of the form "debug...Native" whose value is the text "true" (a
// JSON boolean does not count). Empty when the text is not a JSON object.
std::vector<std::string> parseDebugBooleanMap(const std::string& text);

}  // namespace config
}  // namespace ws
}  // namespace technology

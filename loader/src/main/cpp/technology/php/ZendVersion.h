// Which Zend engines the PHP agent supports, told from the engine's version
// text, and the server entries of the PHP option text. Plain functions; any
// thread.
#pragma once

#include <string>
#include <vector>

namespace technology {
namespace php {

extern const char* const UNKNOWN_ZEND_VERSION;

// The engine's text up to its first comma; UNKNOWN_ZEND_VERSION for null.
std::string zendVersionText(const char* engineText);
// Engines 2.6 and 3.0 to 3.2. A "Zend Engine v" text too short to name its
// minor digit throws util::OutOfRangeException.
bool isSupportedZendVersion(const std::string& version);
// The module API number of an older engine (2.3 to 2.5), else 0.
unsigned int findZendApi(const std::string& version);
// The build id an engine of that API number expects: "API<number>,TS" or ",NTS".
std::string zendBuildId(unsigned int zendApi, bool threadSafe);
// The values of every "server=<value>" item of a comma-separated option text,
// in order; every other item is left alone.
std::vector<std::string> findServerOptions(const std::string& options);

}  // namespace php
}  // namespace technology

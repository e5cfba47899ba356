/*
 * Reads the engine's version text by fixed positions and picks the server values out of the option
 * text. zendVersionText() cuts the text down to the part the two version checks take, and both
 * refuse a text without the "Zend Engine v" prefix. No state is shared apart from constant tables.
 */
#include "technology/php/ZendVersion.h"

#include <cstring>
#include <map>

#include "util/OutOfRangeException.h"

namespace technology {
namespace php {

namespace {

const std::string ENGINE_PREFIX = "Zend Engine v";
// The prefix has 13 characters, so in "Zend Engine v2.6.0" index 13 is '2', 14 the dot and 15 '6'.
// A change to the prefix moves both positions.
const std::size_t MAJOR_AT = 13;
const std::size_t MINOR_AT = 15;

bool isEngineText(const std::string& version) { return version.compare(0, ENGINE_PREFIX.size(), ENGINE_PREFIX) == 0; }

}  // namespace

const char* const UNKNOWN_ZEND_VERSION = "Zend Engine version unknown";

std::string zendVersionText(const char* engineText) {
    if (engineText == nullptr) return UNKNOWN_ZEND_VERSION;
    const char* comma = std::strchr(engineText, ',');
    return comma != nullptr ? std::string(engineText, comma) : std::string(engineText);
}

bool isSupportedZendVersion(const std::string& version) {
    if (!isEngineText(version)) return false;
    if (version.size() <= MINOR_AT) throw util::OutOfRangeException();
    const char major = version[MAJOR_AT];
    const char minor = version[MINOR_AT];
    return (major == '2' && minor == '6') || (major == '3' && minor >= '0' && minor <= '2');
}

unsigned int findZendApi(const std::string& version) {
    static const std::map<std::string, unsigned int> API_NUMBERS = {
        {"2.3", 20090626}, {"2.4", 20100525}, {"2.5", 20121212}};
    // Unlike isSupportedZendVersion(), a text too short for three version characters gives 0 here
    // and does not throw.
    if (!isEngineText(version) || version.size() < MAJOR_AT + 3) return 0;
    const auto found = API_NUMBERS.find(version.substr(MAJOR_AT, 3));
    return found != API_NUMBERS.end() ? found->second : 0;
}

std::string zendBuildId(unsigned int zendApi, bool threadSafe) {
    return "API" + std::to_string(zendApi) + (threadSafe ? ",TS" : ",NTS");
}

std::vector<std::string> findServerOptions(const std::string& options) {
    std::vector<std::string> servers;
    std::size_t begin = 0;
    // The bound includes size() so that an empty last item is still visited; begin then becomes
    // size() + 1 and the loop ends.
    while (begin <= options.size()) {
        std::size_t end = options.find(',', begin);
        if (end == std::string::npos) end = options.size();
        const std::string item = options.substr(begin, end - begin);
        const std::size_t equals = item.find('=');
        // The first '=' splits the item, so "server=a=b" yields "a=b" and "server=" an empty
        // value. Spaces are not trimmed: " server=a" is skipped.
        if (equals != std::string::npos && item.compare(0, equals, "server") == 0) {
            servers.push_back(item.substr(equals + 1));
        }
        begin = end + 1;
    }
    return servers;
}

}  // namespace php
}  // namespace technology

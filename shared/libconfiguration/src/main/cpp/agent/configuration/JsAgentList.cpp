/*
 * Maintains the list of archives by version and converts between a version and its file name.
 * Adding goes through removal, which keeps the list at one source per version. Parsing a file name
 * goes through the function that builds it, so the two directions cannot drift apart.
 */
#include "agent/configuration/JsAgentList.h"

#include <algorithm>

#include "agent/configuration/ZipJSSource.h"
#include "util/IllegalArgumentException.h"
#include "util/ThrowWithLocation.h"

namespace agent {
namespace configuration {

std::vector<std::int64_t> getJsAgentVersions(const JsAgentList& list) {
    std::vector<std::int64_t> versions;
    versions.reserve(list.size());
    for (const auto& source : list) versions.push_back(source->getVersion());
    return versions;
}

std::shared_ptr<const ZipJSSource> findZipJSSource(const JsAgentList& list, std::int64_t version) {
    for (const auto& source : list) {
        if (source->getVersion() == version) return source;
    }
    return nullptr;
}

void addZipJSSource(JsAgentList& list, std::shared_ptr<const ZipJSSource> source) {
    if (!source) KESTROVA_THROW(util::IllegalArgumentException, "source != NULL");
    // Removing before appending moves a replaced version to the end: adding a new 2 to 1, 2, 3
    // gives 1, 3, 2. The version has to be read here, before source is moved from.
    removeZipJSSource(list, source->getVersion());
    list.push_back(std::move(source));
}

void removeZipJSSource(JsAgentList& list, std::int64_t version) {
    // The remaining sources keep their order, and a version that is not in the list changes
    // nothing.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [version](const std::shared_ptr<const ZipJSSource>& source) {
                                  return source->getVersion() == version;
                              }),
               list.end());
}

namespace {

const char JS_AGENT_FILE_PREFIX[] = "jsagent-";
const char JS_AGENT_FILE_SUFFIX[] = ".zip";

}  // namespace

std::string jsAgentFileName(std::int64_t version) {
    return JS_AGENT_FILE_PREFIX + std::to_string(version) + JS_AGENT_FILE_SUFFIX;
}

bool parseJsAgentFileName(const std::string& name, std::int64_t& version) {
    // sizeof counts the terminating null character, hence the subtraction: the prefix has 8
    // characters.
    const std::string::size_type prefix = sizeof JS_AGENT_FILE_PREFIX - 1;
    if (name.compare(0, prefix, JS_AGENT_FILE_PREFIX) != 0) return false;
    try {
        const long long parsed = std::stoll(name.substr(prefix));
        // std::stoll stops at the first non-digit and accepts leading zeros, so the name is
        // rebuilt and compared whole. "jsagent-007.zip" parses as 7, but 7 builds "jsagent-7.zip",
        // so it is rejected; so is anything after the suffix.
        if (name != jsAgentFileName(parsed)) return false;
        version = static_cast<std::int64_t>(parsed);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace configuration
}  // namespace agent

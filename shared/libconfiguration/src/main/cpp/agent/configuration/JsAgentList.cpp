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
    removeZipJSSource(list, source->getVersion());
    list.push_back(std::move(source));
}

void removeZipJSSource(JsAgentList& list, std::int64_t version) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [version](const std::shared_ptr<const ZipJSSource>& source) {
                                  return source->getVersion() == version;
                              }),
               list.end());
}

}  // namespace configuration
}  // namespace agent

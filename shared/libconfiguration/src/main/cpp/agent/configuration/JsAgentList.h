// The browser-agent archives the configuration store holds, at most one per
// version, in the order they came. Owned by the store and changed on the
// thread that handles the configuration response; a consumer that keeps a
// source keeps it alive after the list has let it go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace agent {
namespace configuration {

class ZipJSSource;

using JsAgentList = std::vector<std::shared_ptr<const ZipJSSource>>;

// In list order.
std::vector<std::int64_t> getJsAgentVersions(const JsAgentList& list);
// The first source of that version, or null.
std::shared_ptr<const ZipJSSource> findZipJSSource(const JsAgentList& list, std::int64_t version);
// Replaces every source of the same version by `source`, at the end.
// Throws util::IllegalArgumentException for a null source.
void addZipJSSource(JsAgentList& list, std::shared_ptr<const ZipJSSource> source);
void removeZipJSSource(JsAgentList& list, std::int64_t version);

// "jsagent-<version>.zip": the file an archive of that version is saved as.
std::string jsAgentFileName(std::int64_t version);
// The version of a file named exactly as jsAgentFileName names it; a
// temporary file of a save in progress (the name followed by random
// characters) is no archive.
[[nodiscard]] bool parseJsAgentFileName(const std::string& name, std::int64_t& version);

}  // namespace configuration
}  // namespace agent

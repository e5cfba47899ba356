/*
 * Splits a path text into segments and derives parent paths from the segments alone. For '/a//b'
 * the scan meets an empty piece at 0, a at 1, an empty piece at 3 and b at 4.
 */
#include "agent/config/structured/ConfigPath.h"

#include "agent/config/ConfigException.h"

namespace agent {
namespace config {
namespace structured {

ConfigPath::ConfigPath(const std::string& pathText) : text_(pathText) {
    size_t begin = 0;
    while (begin <= pathText.size()) {
        size_t end = pathText.find('/', begin);
        if (end == std::string::npos) end = pathText.size();
        if (end > begin) segments_.emplace_back(pathText, begin, end - begin);
        begin = end + 1;
    }
}

ConfigPath ConfigPath::getParent() const {
    if (segments_.empty()) {
        KESTROVA_THROW_CONFIG("no parent path");
    }
    ConfigPath parent;
    // A single segment leaves an empty list, the root, so insertAt puts such a node directly under
    // the root.
    parent.segments_.assign(segments_.begin(), segments_.end() - 1);
    return parent;
}

}  // namespace structured
}  // namespace config
}  // namespace agent

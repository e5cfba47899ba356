/*
 * Keeps option pairs as text and converts them at look-up. The number and bool look-ups go through
 * findString, so a missing name leaves their output untouched. A path's first segment must be one
 * of the three map names, and its last is the key.
 */
#include "agent/OptionSet.h"

#include <apr_strings.h>

#include <cstdlib>

#include "agent/config/structured/ConfigPath.h"

namespace agent {

void OptionSet::set(const std::string& name, const std::string& value) { values_[name] = value; }

bool OptionSet::findString(const std::string& path, std::string& out) const {
    config::structured::ConfigPath parsed(path);
    if (parsed.isRoot()) return false;
    const std::string& map = parsed.getSegments().front();
    if (map != "booleanMap" && map != "longMap" && map != "stringMap") return false;
    auto found = values_.find(parsed.getLastSegment());
    if (found == values_.end()) return false;
    out = found->second;
    return true;
}

bool OptionSet::findNumber(const std::string& path, apr_int64_t& out) const {
    std::string text;
    if (!findString(path, text)) return false;
    // Reads the leading number only: "12abc" gives 12, and "abc" gives 0 and still counts as
    // found.
    out = std::atoll(text.c_str());
    return true;
}

bool OptionSet::findBool(const std::string& path, bool& out) const {
    std::string text;
    if (!findString(path, text)) return false;
    // Any text but "true" is a found false.
    out = apr_strnatcasecmp(text.c_str(), "true") == 0;
    return true;
}

}  // namespace agent

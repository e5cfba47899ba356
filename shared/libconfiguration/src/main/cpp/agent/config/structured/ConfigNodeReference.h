// Names a subtree of one of a hive's trees: the hive, the tree's handle and a
// path relative to that tree's root. A plain value handed to providers and
// listeners; valid while the hive lives.
#pragma once

#include <string>

namespace agent {
namespace config {
namespace structured {

class ConfigHive;

// 1 is the hive's current configuration, 2 the source being mapped; others are invalid.
typedef int ConfigNodeHandle;

struct ConfigNodeReference {
    ConfigHive* owner;
    ConfigNodeHandle handle;
    std::string path;

    // The bool at the reference's path joined with key ('a/' + '/b' reads 'a/b').
    // ConfigException "Config path not found: <path>" when absent.
    bool getBool(const std::string& key) const;
};

}  // namespace structured
}  // namespace config
}  // namespace agent

// The agent's configuration hives, handed out by handle (1: the runtime
// configuration, 2: a second hive). A member of the configuration object; it
// has no state after construction, so any thread may resolve a hive.
#pragma once

#include "agent/config/structured/ConfigHive.h"

namespace agent {
namespace config {
namespace structured {

// 1 or 2; other values are invalid.
typedef int ConfigHiveHandle;

class ConfigHub {
public:
    explicit ConfigHub(util::Log* log) : runtimeHive_(log), secondHive_(log) {}
    ConfigHub(const ConfigHub&) = delete;
    ConfigHub& operator=(const ConfigHub&) = delete;

    // ConfigException "invalid config handle" for anything but 1 and 2.
    ConfigHive& resolveHive(ConfigHiveHandle handle);

private:
    ConfigHive runtimeHive_;
    ConfigHive secondHive_;
};

}  // namespace structured
}  // namespace config
}  // namespace agent

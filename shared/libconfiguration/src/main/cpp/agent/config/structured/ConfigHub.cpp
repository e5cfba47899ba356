/*
 * Picks one of two hives that are members of the hub, so a returned reference is valid while the
 * hub lives.
 */
#include "agent/config/structured/ConfigHub.h"

#include "agent/config/ConfigException.h"

namespace agent {
namespace config {
namespace structured {

ConfigHive& ConfigHub::resolveHive(ConfigHiveHandle handle) {
    if (handle == 1) return runtimeHive_;
    if (handle == 2) return secondHive_;
    KESTROVA_THROW_CONFIG("invalid config handle");
}

}  // namespace structured
}  // namespace config
}  // namespace agent

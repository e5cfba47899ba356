// The configuration dump, written when the "debugDumpConfigNative" category is on.
#include "technology/ws/config/MobileApplicationConfiguration.h"
#include "technology/ws/config/UemApplicationConfiguration.h"
#include "technology/ws/config/WebserverConfiguration.h"

namespace technology {
namespace ws {
namespace config {

void WebserverConfiguration::logConfiguration(util::Log*) const {}

void UemApplicationConfiguration::logConfiguration(util::Log*) const {}

void MobileApplicationConfiguration::logConfiguration(util::Log*) const {}

}  // namespace config
}  // namespace ws
}  // namespace technology

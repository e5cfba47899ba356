#include "technology/ws/config/UemSensorConfig.h"

namespace technology {
namespace ws {
namespace config {

namespace {
const char inactiveApplicationName[] = "Default inactive application";
}

UemSensorConfig::UemSensorConfig() {
    defaultUemApplication.name = inactiveApplicationName;
    defaultMobileApplication.name = inactiveApplicationName;
}

std::string getJsAgentFileName(const UemSensorConfig& config) {
    return config.jsAgentUrl.empty() ? "vemoragentjs" : config.jsAgentUrl;
}

std::string getDebugJsAgentFileName(const UemSensorConfig& config) {
    return config.jsAgentDebugUrl.empty() ? "vemoragentjsdbg" : config.jsAgentDebugUrl;
}

}  // namespace config
}  // namespace ws
}  // namespace technology

// Fills the real-user monitoring part of a fresh webserver configuration from
// the server's parsed UEM settings: the global switches and lists, the
// default application and one application per configured or detected
// application id. Runs on the thread that builds the configuration.
#pragma once

#include <memory>

namespace agent {
namespace configuration {
struct UemSettings;
class UemVolatileSettings;
}  // namespace configuration
}  // namespace agent

namespace technology {
namespace ws {
namespace config {

struct WebserverConfiguration;

struct UemSettingsSources {
    // The agent runs and the server did not switch it off.
    bool agentActive = false;
    // The sensor configuration holds the UEM sensor.
    bool uemSensorPresent = true;
    // Off in the classic-product mode.
    bool vemorMode = true;
    // The server's adaptive visit percentages; null: every application keeps all visits.
    std::shared_ptr<const agent::configuration::UemVolatileSettings> volatileSettings;
};

void applyUemSettings(WebserverConfiguration& config, const agent::configuration::UemSettings& settings,
                      const UemSettingsSources& sources);

}  // namespace config
}  // namespace ws
}  // namespace technology

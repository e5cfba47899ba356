// The settings of one mobile application, from the server's mobile RUM
// configuration. Built on one thread, then read-only (see
// UemApplicationConfiguration).
#pragma once

#include <cstdint>
#include <string>

#include "agent/configuration/MobileAppSettings.h"
#include "agent/configuration/UemVolatileSettings.h"

namespace technology {
namespace ws {
namespace config {

struct MobileApplicationConfiguration {
    // Capturing modes.
    enum CapturingMode : int32_t { CAPTURE_OFF = 0, CAPTURE_ON = 1, CAPTURE_ON_IF_WIFI = 2 };

    std::string name;
    int32_t sendIntervall = 120;
    int32_t lifecycleCapturingMode = CAPTURE_ON;
    int32_t crashReportCapturingMode = CAPTURE_ON;
    int32_t errorReportCapturingMode = CAPTURE_ON;
    int32_t maxMobileCrashesSentPerMinute = 5;
    int64_t mobileBeaconMaxSize = agent::configuration::MobileAppSettings::DEFAULT_BEACON_MAX_SIZE;
    // Thousandths of a percent until the percentage samplers land.
    int32_t visitPercentage = agent::configuration::UemVolatileSettings::ALL_VISITS;
    // In percent.
    int32_t trafficControlPercentage = 100;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

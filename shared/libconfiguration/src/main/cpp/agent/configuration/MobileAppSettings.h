// The beacon and capture settings of one mobile application, read from the
// server's mobile RUM configuration. A plain value, copied by its users.
#pragma once

#include <cstdint>

class JSONValue;

namespace agent {
namespace configuration {

struct MobileAppSettings {
    static constexpr std::int64_t DEFAULT_BEACON_MAX_SIZE = 153600;

    std::int32_t sendInterval = 120;
    // Capture modes: 0 off, 1 on, 2 on if on Wi-Fi.
    std::int32_t lifecycleCapturingMode = 1;
    std::int32_t crashReportCapturingMode = 1;
    std::int32_t errorReportCapturingMode = 1;
    std::int32_t maxMobileCrashesSentPerMinute = 5;
    bool capture = true;
    std::int32_t visitTimeout = 0;
    std::int64_t mobileBeaconMaxSize = DEFAULT_BEACON_MAX_SIZE;
    std::int32_t trafficControlPercentage = 100;
};

// Resets target, then reads the members of object; a capture mode that is
// missing or unknown reads as off.
void readMobileAppSettings(MobileAppSettings& target, const JSONValue* object);

}  // namespace configuration
}  // namespace agent

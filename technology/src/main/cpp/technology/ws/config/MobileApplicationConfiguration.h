// The settings of one mobile application, from the server's mobile RUM
// configuration. An attribute collection (see UemApplicationConfiguration):
// built on one thread, then read-only.
#pragma once

#include <cstdint>

#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/PlainAttributes.h"
#include "technology/ws/config/SamplingAttributes.h"

namespace util {
class Log;
}

namespace technology {
namespace ws {
namespace config {

class MobileApplicationConfiguration : public AttributeCollection {
public:
    // Capturing modes.
    enum CapturingMode : std::int32_t { CAPTURE_OFF = 0, CAPTURE_ON = 1, CAPTURE_ON_IF_WIFI = 2 };
    static constexpr std::int64_t defaultBeaconMaxSize = 153600;

    MobileApplicationConfiguration();
    MobileApplicationConfiguration(const MobileApplicationConfiguration&) = default;
    MobileApplicationConfiguration& operator=(const MobileApplicationConfiguration&) = default;
    ~MobileApplicationConfiguration() override = default;

    StringAttribute name;
    IntAttribute sendIntervall;
    IntAttribute lifecycleCapturingMode;
    IntAttribute crashReportCapturingMode;
    IntAttribute errorReportCapturingMode;
    IntAttribute maxMobileCrashesSentPerMinute;
    LongAttribute mobileBeaconMaxSize;
    // The server's mobile adaptive visit percentage of the application.
    mutable MultiThrottleAttribute visitThrottle;
    // In percent.
    IntAttribute trafficControlPercentage;

    // The application's block of the configuration dump.
    virtual void logConfiguration(util::Log* log) const;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

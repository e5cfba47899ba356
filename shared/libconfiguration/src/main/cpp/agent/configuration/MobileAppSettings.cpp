/*
 * Reads one application's settings from a JSON object. The target is reset to the struct's
 * defaults, and those same defaults are passed to the numeric and boolean readers, so the struct
 * is the one place to change them.
 */
#include "agent/configuration/MobileAppSettings.h"

#include "agent/configuration/JsonMemberReaders.h"

namespace agent {
namespace configuration {

void readMobileAppSettings(MobileAppSettings& target, const JSONValue* object) {
    const MobileAppSettings defaults;
    target = defaults;
    target.sendInterval = getJsonInt(object, defaults.sendInterval, "sendIntervall");
    // The three capture modes do not fall back to the struct's defaults: for an object without
    // members they end as 0, although the reset set them to 1, while sendInterval stays 120.
    target.lifecycleCapturingMode = parseCaptureMode(getJsonStringOrEmpty(object, "lifecycleCapturingMode"));
    target.crashReportCapturingMode = parseCaptureMode(getJsonStringOrEmpty(object, "crashReportCapturingMode"));
    target.errorReportCapturingMode = parseCaptureMode(getJsonStringOrEmpty(object, "errorReportCapturingMode"));
    target.maxMobileCrashesSentPerMinute =
        getJsonInt(object, defaults.maxMobileCrashesSentPerMinute, "maxMobileCrashesSentPerMinute");
    target.capture = getJsonBool(object, defaults.capture, "capture");
    target.visitTimeout = getJsonInt(object, defaults.visitTimeout, "visitTimeout");
    target.mobileBeaconMaxSize = getJsonInt64(object, defaults.mobileBeaconMaxSize, "mobileBeaconMaxSize");
    target.trafficControlPercentage = getJsonInt(object, defaults.trafficControlPercentage, "trafficControlPercentage");
}

}  // namespace configuration
}  // namespace agent

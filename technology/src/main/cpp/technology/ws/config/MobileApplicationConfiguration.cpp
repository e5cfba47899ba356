/*
 * Gives a mobile application's settings their starting values and hands each attribute to the
 * collection base, which then works on them through AttributeBase pointers.
 */
#include "technology/ws/config/MobileApplicationConfiguration.h"

#include <initializer_list>

namespace technology {
namespace ws {
namespace config {

MobileApplicationConfiguration::MobileApplicationConfiguration()
    : sendIntervall(120),
      lifecycleCapturingMode(CAPTURE_ON),
      crashReportCapturingMode(CAPTURE_ON),
      errorReportCapturingMode(CAPTURE_ON),
      maxMobileCrashesSentPerMinute(5),
      mobileBeaconMaxSize(defaultBeaconMaxSize),
      visitThrottle(uem::MultiThrottle(uem::Percentage::ALL)),
      trafficControlPercentage(100) {
    // The order here is the order of the encoding: moving, adding or dropping an entry shifts the
    // values after it for a reader that keeps the old order.
    for (AttributeBase* attribute : std::initializer_list<AttributeBase*>{
             &name, &sendIntervall, &lifecycleCapturingMode, &crashReportCapturingMode, &errorReportCapturingMode,
             &maxMobileCrashesSentPerMinute, &mobileBeaconMaxSize, &visitThrottle, &trafficControlPercentage}) {
        addAttribute(attribute);
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology

// Recognising a Cloud Foundry application instance and reading its name from
// the VCAP_APPLICATION variable (JSON). Any thread.
#pragma once

#include <string>

namespace util {
class DebugLog;
}

namespace virtualization {
namespace paas {
namespace cf {

// True when VCAP_APPLICATION is set (any value).
bool isCloudFoundry();
// The "application_name" member of VCAP_APPLICATION; empty when it cannot be
// read. Never throws for bad JSON. debugLog is not used and may be null.
std::string getApplicationName(util::DebugLog* debugLog);

}  // namespace cf
}  // namespace paas
}  // namespace virtualization

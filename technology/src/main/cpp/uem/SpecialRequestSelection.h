// Which special request a request to the monitor signal URL is: the path
// match against the monitor signal names, and the choice from the query and
// the method (beacon types, mobile collector kinds, health-check, bandwidth
// and debug queries). Pure functions; the sensor builds the object. Any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace technology {
namespace ws {
class RequestContext;
}
}  // namespace technology

namespace uem {

struct SpecialRequestChoice {
    // A new kind also needs its query or method in chooseMonitorSignalRequest
    // (SpecialRequestSelection.cpp) and its case, building its SpecialRequest,
    // in the switch of UemSensor::setupSpecialRequest (UemSensor.cpp).
    enum Kind {
        NONE,
        MOBILE_BEACON,
        MOBILE_TIME_SYNC,
        TROUBLESHOOT,
        MOBILE_COLLECTOR,
        HEALTH_CHECK,
        BANDWIDTH,
        DEBUG_INFO,
        DEBUG_LOG,
        AGENT_REPORT,
        BEACON_NG,
        NOOP
    };
    // The mobile collector's kinds.
    enum CollectorKind : std::int32_t { INFO = 0, STATUS = 1, CRASH = 2, MOBILE_INFO = 3 };

    Kind kind = NONE;
    std::int32_t collectorKind = INFO;
    // The "appName" parameter of a MOBILE_INFO collector.
    std::string applicationName;
    // A BEACON_NG of type "js3".
    bool version3 = false;
    // A NOOP chosen because a POST beacon came without session state.
    bool sessionStateMissing = false;
};

// Whether the path ends with one of the names (in order) at a path segment
// boundary, after a trailing "/default.aspx" (either spelling) is cut off.
// Empty names never match.
bool isMonitorSignalPath(const std::string& path, const std::vector<std::string>& names);

// The special request of a monitor signal path from its query and method.
// Debug lines go to the request's log when a request is given.
SpecialRequestChoice chooseMonitorSignalRequest(const std::string& query, const std::string& method,
                                                bool hasSessionState, technology::ws::RequestContext* request);

}  // namespace uem

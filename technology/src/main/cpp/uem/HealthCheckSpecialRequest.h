// The health-check page on the monitor signal URL: a small HTML page that
// runs module 9 of the browser agent in force and names that agent's
// version, so the monitoring side can see real-user monitoring work on this
// server. One per request, owned by the request's sensor; the configuration
// outlives it. The request's thread only.
#pragma once

#include "uem/SpecialRequest.h"

namespace technology {
namespace ws {
namespace config {
class UemSensorConfig;
}
}  // namespace ws
}  // namespace technology

namespace uem {

class HealthCheckSpecialRequest : public SpecialRequest {
public:
    // The browser agent module the page runs.
    static constexpr char MODULE_ID = '9';

    // useDebugAgent: embed the module's debug variant (the debug-agent cookie).
    HealthCheckSpecialRequest(technology::ws::RequestContext& request,
                              const technology::ws::config::UemSensorConfig& uemSensorConfig, bool useDebugAgent)
        : SpecialRequest(request), uemSensorConfig_(uemSensorConfig), useDebugAgent_(useDebugAgent) {}

    // Requires: an application was set (setApplicationConfiguration).
    SpecialResponse processRequest() override;
    bool isSessionHandlingApplicable() override { return true; }
    bool needsSessionUpdate() override { return false; }
    // An empty URL: the page belongs to no page of an application, so the
    // application is the one selected for no URL at all.
    util::Url getRefererInfo(AppDetectionInfo& detection) override;
    const char* getName() const override { return "HealthCheck"; }
    BodyRequirements getBodyRequirements() override { return BodyRequirements(); }

private:
    const technology::ws::config::UemSensorConfig& uemSensorConfig_;
    bool useDebugAgent_;
};

}  // namespace uem

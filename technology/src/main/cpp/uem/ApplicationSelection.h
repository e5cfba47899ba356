// Chooses the application of a request. For now the first explicit URL
// pattern of the configuration that matches the page URL names it, else the
// default application; detection by host, by the application header and by
// the mobile cookie come with the visit handling of real-user monitoring.
// Pure function; the request's thread.
#pragma once

#include <memory>

#include "uem/UemApplication.h"

namespace util {
class Url;
}
namespace technology {
namespace ws {
class ConditionalLog;
class RequestContext;
namespace config {
struct WebserverConfiguration;
}
}  // namespace ws
}  // namespace technology

namespace uem {

class UemSessionState;

// Never null; the application's configuration points into config.
std::unique_ptr<UemApplication> selectUemApplication(technology::ws::ConditionalLog* log,
                                                     technology::ws::RequestContext& request,
                                                     const technology::ws::config::WebserverConfiguration& config,
                                                     util::Url& url, AppDetectionInfo& detection,
                                                     UemSessionState* sessionState);

}  // namespace uem

// Chooses the application of a request: the application request header, the
// mobile application that the session's mobile ADK cookie names, an explicit
// URL pattern, the request's host, else the default application. Pure
// functions over the configuration the request holds; the request's thread.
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
class WebserverConfiguration;
}
}  // namespace ws
}  // namespace technology

namespace uem {

class UemSessionState;

// Never null; the application's configuration points into config. The
// session may be null (no mobile application then).
std::unique_ptr<UemApplication> selectUemApplication(technology::ws::ConditionalLog* log,
                                                     technology::ws::RequestContext& request,
                                                     const technology::ws::config::WebserverConfiguration& config,
                                                     util::Url& url, const AppDetectionInfo& detection,
                                                     const UemSessionState* session);
// The application that the request header "X-corvaLine-Application" names;
// null when the header is absent or cannot be used.
std::unique_ptr<UemApplication> selectApplicationFromHeader(
    technology::ws::ConditionalLog* log, technology::ws::RequestContext& request,
    const technology::ws::config::WebserverConfiguration& config);

}  // namespace uem

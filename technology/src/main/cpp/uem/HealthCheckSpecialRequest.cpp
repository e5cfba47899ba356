/*
 * Builds an HTML page around one browser agent module and the version it came from. The
 * application chosen for the request supplies the version, and a store created for this call
 * supplies the script, in its debug variant if asked for. The page is assembled in one string and
 * returned as the response body.
 */
#include "uem/HealthCheckSpecialRequest.h"

#include <string>

#include "technology/ws/RequestContext.h"
#include "technology/ws/config/UemSensorConfig.h"
#include "uem/JsAgentStore.h"
#include "uem/UemApplication.h"
#include "util/Preconditions.h"
#include "util/Url.h"

namespace uem {

SpecialResponse HealthCheckSpecialRequest::processRequest() {
    const UemApplication* application = getApplication();
    KESTROVA_ASSERT(application != NULL && application->webConfiguration != NULL);
    request_.setResponseHeader("Content-Type", "text/html; charset=UTF-8");
    // Read once, so that the script and the version shown on the page belong together even if the
    // configuration changes meanwhile.
    const std::int64_t version = application->webConfiguration->jsAgentVersion.get();
    const JsAgentStore store(&request_.getDebugLog(), uemSensorConfig_);
    const std::string script = store.getModule(version, MODULE_ID, useDebugAgent_);

    SpecialResponse response;
    // The fixed markup and the longest possible version number fit into the extra 200 bytes, so
    // the appends need no reallocation.
    response.body.reserve(script.size() + 200);
    response.body += "<html>\n<head>\n<script type='text/javascript'>\n";
    response.body += script;
    response.body += "</script>\n</head>\n<body>\n<h1>HEALTHCHECK PAGE IS READY</h1>\n<p><b>Version: ";
    response.body += std::to_string(version);
    response.body += "</b></p>\n</body></html>\n";
    return response;
}

// Ignores the detection info and sets an explicitly empty path.
util::Url HealthCheckSpecialRequest::getRefererInfo(AppDetectionInfo&) {
    util::Url none;
    none.setPath(std::string());
    return none;
}

}  // namespace uem

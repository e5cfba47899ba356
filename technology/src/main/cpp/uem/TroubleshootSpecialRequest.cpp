/*
 * Answers with status 200 and three parameters as plain text: a fixed state, the technology name
 * in lower case and the full agent version. Neither the query nor the application influences the
 * result.
 */
#include "uem/TroubleshootSpecialRequest.h"

#include "technology/ws/RequestContext.h"
#include "uem/UrlParameters.h"
#include "util/AgentVersion.h"
#include "util/AsciiCase.h"

namespace uem {

SpecialResponse TroubleshootSpecialRequest::processRequest() {
    request_.setResponseHeader("Content-Type", "text/plain; charset=UTF-8");
    UrlParameters parameters;
    parameters.add("state", "ok");
    parameters.add("agentType", util::asciiToLower(request_.getTechnologyName()));
    parameters.add("agentVersion", util::version::getFullVersion());
    SpecialResponse response;
    response.status = 200;
    response.body = parameters.toString();
    return response;
}

}  // namespace uem

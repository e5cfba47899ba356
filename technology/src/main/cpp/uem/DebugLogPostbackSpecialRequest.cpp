/*
 * Answers a browser log posted by a debugging agent and, if the postback is switched on and the
 * agent log takes info entries, copies the posted text into that log. The size limit announced in
 * the body requirements is the same one that readPostBody applies when it fetches the body. The
 * reply has status 200 in either case, and only its ok flag differs.
 */
#include "uem/DebugLogPostbackSpecialRequest.h"

#include <limits>

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/RequestContext.h"
#include "uem/BeaconResponse.h"
#include "uem/TextHelpers.h"

namespace uem {

SpecialRequest::BodyRequirements DebugLogPostbackSpecialRequest::getBodyRequirements() {
    BodyRequirements requirements;
    requirements.isSpecialRequest = true;
    requirements.postBodyNeeded = true;
    requirements.maxPostBodySize = MAX_POST_BODY_SIZE;
    return requirements;
}

std::string DebugLogPostbackSpecialRequest::readPostBody() {
    std::string body;
    // A result other than BODY_COPIED gives an empty text, so a failed read still leads to a log
    // entry, with nothing between its markers.
    if (request_.getRequestBody(body, static_cast<std::size_t>(MAX_POST_BODY_SIZE)) !=
        technology::ws::RequestContext::BODY_COPIED) {
        KESTROVA_WS_DEBUG(&request_.getDebugLog(), technology::ws::DebugCategory::RUM,
                          "DebugLogPostbackSpecialRequest: Unable to retrieve POST body");
        return std::string();
    }
    return body;
}

SpecialResponse DebugLogPostbackSpecialRequest::processRequest() {
    if (postbackEnabled_) {
        technology::ws::ConditionalLog& log = request_.getDebugLog();
        // Tested before the body is read, so a disabled info level costs neither the copy nor the
        // escaping.
        if (log.isEnabled(util::Log::LOG_INFO)) {
            // The browser's text stays on its own lines: control characters
            // are escaped so that it cannot forge lines of the agent log.
            const std::string text = "Received JavaScript agent log: <<<\n" +
                                     quoteForLog(readPostBody(), std::numeric_limits<std::size_t>::max()) + "\n>>>";
            log.log(util::Log::LOG_INFO, text.c_str());
        }
    }
    BeaconResponse reply(request_.getTechnologyName());
    // Reflects the switch, not the outcome: an unreadable body is still answered as ok while the
    // postback is on.
    reply.setOk(postbackEnabled_);
    SpecialResponse response;
    response.status = 200;
    response.body = reply.toString();
    return response;
}

}  // namespace uem

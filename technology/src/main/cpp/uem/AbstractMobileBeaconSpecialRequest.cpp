/*
 * Holds the common part of special requests from mobile devices: announcing and reading the POST
 * body, deciding whether mobile RUM is on, and answering with the signal text. The size limit and
 * the RUM checks use whatever application getApplication returns at that moment, so choosing an
 * application between two calls can change their results. The percentage decision comes from the
 * session when it has an overload verdict, otherwise from a visit counter in the agent context.
 */
#include "uem/AbstractMobileBeaconSpecialRequest.h"

#include <atomic>

#include "technology/ws/AgentContext.h"
#include "technology/ws/ConditionalLog.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/AppSelector.h"
#include "uem/SessionStateFields.h"
#include "uem/UemApplication.h"
#include "uem/UemSessionState.h"
#include "util/Url.h"

namespace uem {

namespace {
using technology::ws::DebugCategory;
}

AbstractMobileBeaconSpecialRequest::AbstractMobileBeaconSpecialRequest(
    technology::ws::AgentContext& agentContext, technology::ws::RequestContext& request,
    const technology::ws::config::WebserverConfiguration& configuration, UemSessionState* sessionState)
    : SpecialRequest(request),
      agentContext_(agentContext),
      configuration_(configuration),
      sessionState_(sessionState) {}

AbstractMobileBeaconSpecialRequest::~AbstractMobileBeaconSpecialRequest() = default;

// The status is 200 whatever the signal says; the body from sendSignal is complete and logged
// before prepareResponse runs.
SpecialResponse AbstractMobileBeaconSpecialRequest::processRequest() {
    SpecialResponse response;
    response.body = sendSignal();
    KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM, "sending sample rate to mobile device: %s",
                      response.body.c_str());
    prepareResponse();
    response.status = 200;
    return response;
}

SpecialRequest::BodyRequirements AbstractMobileBeaconSpecialRequest::getBodyRequirements() {
    BodyRequirements requirements;
    requirements.isSpecialRequest = true;
    requirements.postBodyNeeded = true;
    // The same limit that readRequestBody applies later, provided the application has not changed
    // in between.
    requirements.maxPostBodySize = getMaxMobileBeaconSize();
    return requirements;
}

// A missing application, a missing mobile configuration and a configured size of 0 or less all
// lead to the default; a configured 5000 is used as it is.
std::int64_t AbstractMobileBeaconSpecialRequest::getMaxMobileBeaconSize() const {
    const UemApplication* application = getApplication();
    const std::int64_t configured = application != nullptr && application->mobileConfiguration != nullptr
                                        ? application->mobileConfiguration->mobileBeaconMaxSize.get()
                                        : 0;
    return configured > 0 ? configured : DEFAULT_MAX_MOBILE_BEACON_SIZE;
}

// The first check that fails decides and is the one reason logged. The order matters: the null
// test on the application must precede the address and percentage checks, which use the
// application without testing it again. The percentage comes last, so a request refused for
// another reason never gets as far as the visit counter.
bool AbstractMobileBeaconSpecialRequest::isMobileRumEnabled(bool uemActive, bool checkPercentage) {
    const char* failed = nullptr;
    const UemApplication* application = getApplication();
    if (!uemActive) {
        failed = "RUM is disabled";
    } else if (application == nullptr || !application->webConfiguration->rumEnabled.get()) {
        failed = "end user side capturing is disabled";
    } else if (application->webConfiguration->isClientIpBlocked(getClientIp())) {
        failed = "IP address is blocked";
    } else if (checkPercentage && isBlockedByPercentage()) {
        failed = "blocked by percentage";
    }
    if (failed == nullptr) return true;
    KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM, "%s: Disabling mobile RUM functionality -- %s",
                      getName(), failed);
    return false;
}

// Requires an application: the pointer is dereferenced untested, which holds in isMobileRumEnabled
// because a null application has failed there before.
bool AbstractMobileBeaconSpecialRequest::isBlockedByPercentage() {
    const UemApplication& application = *getApplication();
    // Overload prevention runs only for requests that are not special, so a
    // mobile request's session has a verdict only when its cookie brings one;
    // without a verdict the injection percentage alone decides.
    if (sessionState_ != nullptr && sessionState_->getState().overloadVerdict != SessionStateFields::NOT_DECIDED) {
        return application.isBlockedByPercentage(agentContext_, *sessionState_);
    }
    // The counter is picked by the application's configuration index. Without one there is nothing
    // to sample against, and the request is not blocked.
    std::atomic<std::int32_t>* counter = agentContext_.getVisitCounter(application.webConfigurationIndex);
    return counter != nullptr && application.webConfiguration->injectionPercentage.get().isSampledOut(*counter);
}

// True only when the whole body was copied within the limit; the other outcomes return false, and
// the caller cannot tell them apart from the result.
bool AbstractMobileBeaconSpecialRequest::readRequestBody(std::string& body) {
    const std::int64_t maximum = getMaxMobileBeaconSize();
    switch (request_.getRequestBody(body, static_cast<std::size_t>(maximum))) {
        case technology::ws::RequestContext::BODY_COPIED:
            return true;
        // Returns without a message, unlike the two cases below.
        case technology::ws::RequestContext::BODY_FAILED:
            return false;
        case technology::ws::RequestContext::BODY_TOO_LONG:
            KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM,
                              "Discarding mobile beacon beacon payload: Exceeding max size of %ld bytes",
                              static_cast<long>(maximum));
            return false;
        default:
            KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM, "Unable to retrieve POST body of report");
            return false;
    }
}

// Looks the application up by the name given in the request and records that as the reason for the
// detection.
void AbstractMobileBeaconSpecialRequest::selectMobileApplication(technology::ws::ConditionalLog* log,
                                                                 const std::string& name) {
    AppDetectionInfo detection;
    detection.reason = AppDetectionInfo::NAMED_BY_REQUEST;
    ownApplication_ = AppSelector(log, configuration_, detection).findMobileApplication(name);
    // The raw pointer handed on belongs to ownApplication_, so that member must be kept while the
    // pointer is in use. Assigning it first and passing the pointer on straight after keeps the
    // two in step when another application is selected.
    setApplicationConfiguration(ownApplication_.get());
}

// Joins scheme, host and path and adds no other part of the URL; the text is empty when the
// request has no parsed URL.
std::string AbstractMobileBeaconSpecialRequest::getRequestUrlText() {
    const util::Url* url = request_.getRequestUrlParts();
    if (url == nullptr) return std::string();
    return url->getScheme() + "://" + url->getHost() + url->getPath();
}

// The headers consulted come from the configuration, so changing that list also changes which
// address isMobileRumEnabled tests for blocking.
std::string AbstractMobileBeaconSpecialRequest::getClientIp() {
    return request_.getClientIpFromHeaders(configuration_.clientIPDetectionHeaders.get());
}

}  // namespace uem

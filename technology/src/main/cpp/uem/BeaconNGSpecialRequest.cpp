/*
 * Turns a browser agent's beacon into one UEM signal message and a text reply. The constructor
 * applies session state carried by the beacon first, so the exclusion checks, the signal's session
 * text and the reply work on that state. processRequest sets the headers, lets sendSignal check
 * and forward the beacon, then builds the reply from the outcome. A discarded beacon still gets
 * status 200 and the agent's configuration; the failure shows in the reply text.
 */
#include "uem/BeaconNGSpecialRequest.h"

#include <deque>
#include <utility>
#include <vector>

#include "technology/ws/AgentContext.h"
#include "technology/ws/ConditionalLog.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/AppSelector.h"
#include "uem/BeaconResponse.h"
#include "uem/BrowserBeacon.h"
#include "uem/SessionStateFields.h"
#include "uem/UemApplication.h"
#include "uem/UemReportProxy.h"
#include "uem/UemSessionState.h"
#include "uem/UemSignal.h"
#include "util/IClockProvider.h"
#include "util/Log.h"
#include "util/Url.h"

namespace uem {

using technology::ws::DebugCategory;

// The session name has two uses: the constructor reads the state under it, and processRequest
// returns the state under it, so the browser agent meets one name in both directions. The names
// "app", "svrid" and "flavor" do not depend on the version.
const BeaconNGSpecialRequest::ParameterNames BeaconNGSpecialRequest::VERSION_2 = {"session", "referer", "visitID"};
const BeaconNGSpecialRequest::ParameterNames BeaconNGSpecialRequest::VERSION_3 = {"sn", "rf", "vi"};

BeaconNGSpecialRequest::BeaconNGSpecialRequest(technology::ws::AgentContext& agentContext,
                                               technology::ws::RequestContext& request, UemReportProxy& reportProxy,
                                               UrlParameters parameters,
                                               const technology::ws::config::WebserverConfiguration& configuration,
                                               UemSessionState& sessionState, bool debugAgent, bool version3)
    : SpecialRequest(request),
      agentContext_(agentContext),
      reportProxy_(reportProxy),
      parameters_(std::move(parameters)),
      configuration_(configuration),
      sessionState_(sessionState),
      debugAgent_(debugAgent),
      version3_(version3) {
    std::string state;
    // Reads the member, since the constructor's argument has been moved from. getParameterNames
    // depends on version3_, which the initialiser list has already set.
    if (parameters_.get(getParameterNames().session, state)) {
        KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM, "%s Applying session state from beacon: %s",
                          request_.toString().c_str(), state.c_str());
        // An empty state is applied as well: the beacon names a fresh visit.
        sessionState_.resetFromText(state);
    }
}

void BeaconNGSpecialRequest::debug(const char* message) {
    KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM, "%s %s", request_.toString().c_str(), message);
}

// Overrides the base lookup so that a page URL in the beacon wins over the request headers. It
// also records in detection where the value came from, which sendSignal copies into the message
// afterwards.
std::string BeaconNGSpecialRequest::getReferer(AppDetectionInfo& detection) {
    std::string referer;
    if (parameters_.get(getParameterNames().referer, referer)) {
        detection.refererKind = 1;
        return referer;
    }
    return SpecialRequest::getReferer(detection);
}

// Gives null when the beacon has no "app" parameter. A present one is looked up in the
// configuration, with the request's log for messages.
std::unique_ptr<UemApplication> BeaconNGSpecialRequest::getApplicationConfiguration() {
    std::string application;
    if (!parameters_.get("app", application)) return nullptr;
    return findApplicationNamedByRequest(&request_.getDebugLog(), configuration_, application);
}

// Announces the same limit that readPostBody later passes to getRequestBody; change both together.
// While no application is set, maxBeaconSize accepts the null pointer and gives the default.
SpecialRequest::BodyRequirements BeaconNGSpecialRequest::getBodyRequirements() {
    BodyRequirements requirements;
    requirements.isSpecialRequest = true;
    requirements.postBodyNeeded = true;
    requirements.maxPostBodySize = maxBeaconSize(getApplication());
    return requirements;
}

// Dereferences the application without a check, here and in sendSignal, hence the precondition in
// the header. As an example, an oversized body gives "FL(", the technology name,
// ",PostBodyTooBig)" and then the properties.
SpecialResponse BeaconNGSpecialRequest::processRequest() {
    allowBeaconOrigin(request_);
    request_.setResponseHeader("Cache-Control", "no-cache");
    request_.setResponseHeader("Content-Type", "text/plain; charset=utf-8");
    BeaconResponse reply(request_.getTechnologyName());
    // Must run before the reply is completed, because it sets failureReason_, which is read
    // further down.
    const bool ok = sendSignal();
    reply.setOk(ok);
    std::string flavor;
    if (parameters_.get("flavor", flavor) && flavor == "cors") {
        // The browser agent keeps the state itself where cookies do not reach.
        reply.addProperty(getParameterNames().session, sessionState_.getStateText());
    }
    // Added whether or not the signal went out, so a browser agent whose beacon was discarded
    // still receives the current settings.
    addBeaconConfiguration(reply, request_, *getApplication(), configuration_, debugAgent_);
    if (sessionState_.isExcludedByPercentage()) reply.addProperty("enabled", "false");
    if (!ok && !failureReason_.empty()) reply.appendToMessage(failureReason_);
    SpecialResponse response;
    response.status = 200;
    response.body = reply.toString();
    return response;
}

// Runs its checks in order and returns at the first that fails. The body is read only once the
// application is known to be enabled and not blocked. Of the discards, only the oversized body
// sets failureReason_; the others leave a debug line and a plain "FL(" reply.
bool BeaconNGSpecialRequest::sendSignal() {
    const UemApplication& application = *getApplication();
    if (!application.webConfiguration->rumEnabled.get()) {
        debug("Discarding BeaconSignalNG: UEM not enabled");
        return false;
    }
    const SessionStateFields state = sessionState_.getState();
    // The visit's state is kept per application, so a visitor excluded or blocked for one
    // application can still send signals for another.
    const std::int32_t appState = state.getAppState(application.cookieAppId);
    if (appState == SessionStateFields::EXCLUDED || appState == SessionStateFields::BLOCKED) {
        debug("Discarding BeaconSignalNG: application blocked");
        return false;
    }
    std::string body;
    // Only a body over the limit stops the signal. With other failures readPostBody leaves the
    // body empty, and the signal goes out without a payload.
    if (readPostBody(body) == technology::ws::RequestContext::BODY_TOO_LONG) {
        // Asking for the note uses up an admission of the shared throttle, even if the log level
        // then suppresses the line. A null note means this period's message was already admitted;
        // the beacon is discarded either way.
        const char* note = admitOversizedBeaconNote(agentContext_);
        technology::ws::ConditionalLog& log = request_.getDebugLog();
        if (note != nullptr && log.isEnabled(util::Log::LOG_WARNING)) {
            log.logf(util::Log::LOG_WARNING, "Discarding UEM beacon payload: Exceeding max size %s", note);
        }
        failureReason_ = "PostBodyTooBig";
        return false;
    }
    util::IClockProvider* clusterTime = agentContext_.getClusterTimeProvider();
    // The message is stamped with cluster time, so without one there is no valid receive time to
    // send.
    if (clusterTime == nullptr || !clusterTime->hasClusterTime()) {
        debug("Discarding UEM beacon, cluster time not yet available");
        return false;
    }
    const util::Url* url = request_.getRequestUrlParts();
    const std::string query = url != nullptr ? url->getQuery() : std::string();
    AppDetectionInfo detection;
    // These texts stay in named locals until encode() has run. A temporary would die at the end of
    // its statement, which matters wherever the message keeps only a view, as it does for captured
    // values.
    const std::string sessionText = sessionState_.getReportText();
    // Fills detection as a side effect, so it has to come before refererKind and detectionHeader
    // are copied into the signal.
    const std::string referer = getReferer(detection);
    const std::string remoteIp = request_.getClientIpFromHeaders(configuration_.clientIPDetectionHeaders.get());
    const std::string userAgent = requestUserAgent(request_);
    std::string visitId;
    UemSignal signal;
    signal.beacon = UemSignal::Beacon::NG;
    signal.agentId = agentContext_.getAgentId();
    signal.mobileVisit = !state.mobileAppName.empty();
    signal.receivedClusterTime = clusterTime->getTimeMillis();
    signal.queryString = query;
    signal.sessionText = sessionText;
    signal.referer = referer;
    signal.remoteIp = remoteIp;
    signal.userAgent = userAgent;
    signal.applicationId = application.applicationId;
    // The flag tells a missing visit id from an empty one. The lookup fills visitId, so it must
    // precede the assignment below.
    signal.hasVisitId = parameters_.get(getParameterNames().visitId, visitId);
    signal.visitId = visitId;
    signal.refererKind = detection.refererKind;
    signal.detectionHeader = detection.detectionHeader;
    signal.defaultApplication = application.isDefault;
    signal.postBody = body;
    // Captured values stay in place while the message holds views of them.
    std::deque<std::string> values;
    // Copies the configured headers or cookies that the request has, in configuration order; a
    // name the request lacks leaves no entry.
    const auto capture = [&values](const std::vector<std::string>& names, std::vector<UemSignal::Capture>& into,
                                   const auto& lookup) {
        for (const std::string& name : names) {
            std::string value;
            if (!lookup(name, value)) continue;
            // Appending to a deque leaves references to its earlier elements valid. A growing
            // vector would relocate the strings, and the views already stored in the signal would
            // dangle.
            values.push_back(std::move(value));
            into.emplace_back(name, values.back());
        }
    };
    const auto& uemConfig = configuration_.uemSensorConfig;
    capture(uemConfig.captureBeaconRequestHeaders.get(), signal.requestHeaders,
            [this](const std::string& name, std::string& value) { return request_.getRequestHeader(name, value); });
    capture(uemConfig.captureBeaconCookies.get(), signal.cookies, [this](const std::string& name, std::string& value) {
        return request_.getRequestCookie(name.c_str(), value);
    });
    reportProxy_.send(selectServerId(), UEM_CONTENT_TYPE, signal.encode());
    // True means the message was handed to the proxy; the reply does not depend on its delivery.
    return true;
}

std::int32_t BeaconNGSpecialRequest::readPostBody(std::string& body) {
    body.clear();
    const std::int32_t status =
        request_.getRequestBody(body, static_cast<std::size_t>(maxBeaconSize(getApplication())));
    // Clears whatever the failed call may have written, so a partial body is never forwarded. The
    // status is still returned, since the caller treats a body that is too long differently from
    // the other failures.
    if (status != technology::ws::RequestContext::BODY_COPIED) {
        body.clear();
        debug("Unable to retrieve POST body of BeaconSignalNG");
    }
    return status;
}

std::int32_t BeaconNGSpecialRequest::selectServerId() {
    std::string text;
    std::int32_t hint = 0;
    // Resets the hint after a failed parse too, whatever readInt32 left in it: "7" gives 7, while
    // "abc" or no parameter gives 0.
    if (!parameters_.get("svrid", text) || !readInt32(text, hint)) hint = 0;
    return selectBeaconServerId(agentContext_, configuration_, hint);
}

}  // namespace uem

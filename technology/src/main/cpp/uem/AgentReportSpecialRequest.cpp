/*
 * Turns one browser agent beacon into a UEM signal for the report proxy and a status 200 text
 * answer. The constructor parses the query alone and fixes sessionFromBeacon_, which later steers
 * the origin header, the referer, the visit id and the session property of the answer.
 * processRequest then calls sendSignal, which runs its checks in order, has readPostBody parse
 * query and body together, and fills the signal from parser, session state and request. A failed
 * check does not change the status: the answer is marked not ok and still carries the agent's
 * configuration.
 */
#include "uem/AgentReportSpecialRequest.h"

#include <atomic>
#include <vector>

#include "technology/ws/AgentContext.h"
#include "technology/ws/ConditionalLog.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/AppSelector.h"
#include "uem/BeaconResponse.h"
#include "uem/BrowserBeacon.h"
#include "uem/SessionStateFields.h"
#include "uem/TextHelpers.h"
#include "uem/UemApplication.h"
#include "uem/UemReportProxy.h"
#include "uem/UemSessionState.h"
#include "uem/UemSignal.h"
#include "util/IClockProvider.h"
#include "util/LogThrottle.h"
#include "util/Url.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;

// Index of the beacon-request counter among the JS agent counters.
constexpr std::size_t beaconRequestCounter = 5;
// The agent context's throttle for suspicious beacons.
constexpr std::size_t suspiciousThrottle = 1;
// The traffic debug category.
constexpr int trafficCategory = 2;
const char healthCheckHeader[] = "x-qvHealthCheck";

// The value is ignored: one call of the callback is enough to count the header as present,
// whatever it holds.
bool hasRequestHeader(technology::ws::RequestContext& request, const char* name) {
    bool present = false;
    request.forEachRequestHeader(name, [&present](const std::string&) {
        present = true;
        return false;
    });
    return present;
}

// Each byte becomes two digits, high half first, so a line break (0x0a) turns into "0a". The cast
// to unsigned char matters: where char is signed, a byte such as 0xc3 would be negative and index
// outside the digits.
std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        hex += digits[value >> 4];
        hex += digits[value & 0x0f];
    }
    return hex;
}

}  // namespace

// Without a "p", find gives npos and substr takes the whole text, so "120p35" and "120" both give
// 120.
bool readLatency(const std::string& text, std::int32_t& latency) {
    return readInt32(text.substr(0, text.find('p')), latency);
}

AgentReportSpecialRequest::AgentReportSpecialRequest(
    technology::ws::AgentContext& agentContext, technology::ws::RequestContext& request, UemReportProxy& reportProxy,
    const technology::ws::config::WebserverConfiguration& configuration, UemSessionState& sessionState, bool debugAgent)
    : SpecialRequest(request),
      agentContext_(agentContext),
      reportProxy_(reportProxy),
      configuration_(configuration),
      sessionState_(sessionState),
      parser_(request.getSessionCookieName(), request.getLatencyCookieName()),
      debugAgent_(debugAgent) {
    const util::Url* url = request_.getRequestUrlParts();
    // Without parsed URL parts query_ stays empty, and only the body can then carry data.
    if (url != nullptr) query_ = url->getQuery();
    std::atomic<std::int32_t>* counters = agentContext_.getJsAgentCounters();
    // Counted before the method is looked at, so an OPTIONS preflight raises the counter too.
    if (counters != nullptr) counters[beaconRequestCounter].fetch_add(1);
    // The body has not been read yet, hence the placeholder. readPostBody repeats the test with
    // both texts, so one beacon can ask the throttle twice.
    if (query_.find('\n') != std::string::npos) logSuspiciousBeacon(query_, "<no post body>");
    // This first parse sees only the query; its app and session cookie decide the lines below.
    // readPostBody parses again once the body is there.
    parser_.parse(&request_.getDebugLog(), query_, "$");
    std::string origin;
    // Only the presence of Origin counts, not its value. An app named in the beacon stands in for
    // a missing Origin, but without a session cookie in the beacon the session state is left as it
    // was.
    if ((request_.getRequestHeader("Origin", origin) || parser_.hasApp()) && parser_.hasSessionCookie()) {
        sessionFromBeacon_ = true;
        // An empty session cookie still marks the beacon as carrying its session, so the answer
        // returns the state text, but the current state is kept.
        if (!parser_.getSessionCookie().empty()) {
            KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM, "%s applying session state from beacon: %s",
                              request_.toString().c_str(), parser_.getSessionCookie().c_str());
            sessionState_.resetFromText(parser_.getSessionCookie());
        }
    }
}

void AgentReportSpecialRequest::debug(const char* message) {
    KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM, "%s %s", request_.toString().c_str(), message);
}

std::string AgentReportSpecialRequest::getReferer(AppDetectionInfo& detection) {
    if (sessionFromBeacon_ && !parser_.getReferer().empty()) {
        // Kind 1 marks a referer taken from the beacon itself; sendSignal passes it on as
        // refererKind.
        detection.refererKind = 1;
        return parser_.getReferer();
    }
    return SpecialRequest::getReferer(detection);
}

std::unique_ptr<UemApplication> AgentReportSpecialRequest::getApplicationConfiguration() {
    // A missing and an empty application name are treated alike: null, as the beacon then names no
    // application.
    if (!parser_.hasApp() || parser_.getApp().empty()) return nullptr;
    return findApplicationNamedByRequest(&request_.getDebugLog(), configuration_, parser_.getApp());
}

std::int64_t AgentReportSpecialRequest::getMaxBeaconSize() const { return maxBeaconSize(getApplication()); }

SpecialRequest::BodyRequirements AgentReportSpecialRequest::getBodyRequirements() {
    BodyRequirements requirements;
    requirements.isSpecialRequest = true;
    requirements.postBodyNeeded = true;
    // readPostBody uses the same limit. It depends on the application that is set at the time of
    // the call.
    requirements.maxPostBodySize = getMaxBeaconSize();
    return requirements;
}

SpecialResponse AgentReportSpecialRequest::processRequest() {
    request_.setResponseHeader("Cache-Control", "no-cache");
    // Done before the OPTIONS branch, so the preflight answer and the full answer both get it.
    if (sessionFromBeacon_) allowBeaconOrigin(request_);
    request_.setResponseHeader("Content-Type", "text/plain; charset=utf-8");
    SpecialResponse response;
    response.status = 200;
    // A preflight ends here: no body is read, no signal is sent and the application is not
    // touched.
    if (request_.getMethod() == "OPTIONS") {
        debug("sending an empty response for an OPTIONS beacon request");
        request_.setResponseHeader("Content-Length", "0");
        return response;
    }
    BeaconResponse reply(request_.getTechnologyName());
    // sendSignal writes its reason into the reply before the result is set. The session property
    // and the configuration follow for a discarded signal too, so the agent gets current settings
    // either way.
    reply.setOk(sendSignal(reply));
    if (sessionFromBeacon_) reply.addProperty(request_.getSessionCookieName(), sessionState_.getStateText());
    addBeaconConfiguration(reply, request_, *getApplication(), configuration_, debugAgent_);
    response.body = reply.toString();
    return response;
}

// The first check that fails ends the method, so the reply names one reason at most. The signal's
// values are gathered only after the last check.
bool AgentReportSpecialRequest::sendSignal(BeaconResponse& reply) {
    const UemApplication& application = *getApplication();
    if (!application.webConfiguration->rumEnabled.get()) {
        debug("discarding monitor signal: UEM not enabled");
        reply.appendToMessage("UemDisabled");
        reply.addProperty("enabled", "false");
        return false;
    }
    // Read after the enabled check, so the body is not fetched for a disabled application. The
    // status is kept because an oversized body is judged only later, together with the query.
    const std::int32_t status = readPostBody();
    const SessionStateFields state = sessionState_.getState();
    switch (state.getAppState(application.cookieAppId)) {
        case SessionStateFields::BLOCKED:
            debug("discarding monitor signal: application blocked");
            reply.appendToMessage("Blocked");
            return false;
        // Unlike BLOCKED, this verdict also tells the agent enabled=false, as a disabled
        // application does.
        case SessionStateFields::EXCLUDED:
            debug("discarding monitor signal: application blocked because of percentage");
            reply.appendToMessage("Percentage");
            reply.addProperty("enabled", "false");
            return false;
        default:
            break;
    }
    std::string pageContext;
    // Just the cookie's presence is tested. A beacon that brings its own session is exempt, since
    // cross-origin requests often arrive without cookies.
    if (!sessionFromBeacon_ && !request_.getRequestCookie(request_.getPageContextCookieName(), pageContext)) {
        KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM,
                          "%s discarding monitor signal: %s cookie missing", request_.toString().c_str(),
                          request_.getPageContextCookieName());
        reply.appendToMessage("NoCookies");
        return false;
    }
    KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM, "%s beacon signal: Using server id: %d",
                      request_.toString().c_str(), parser_.getServerId());
    // A health check gets the agent id only when the checks above have passed; the later ones no
    // longer affect this header.
    if (hasRequestHeader(request_, healthCheckHeader)) {
        request_.setResponseHeader("x-qvAgentId",
                                   std::to_string(static_cast<std::int32_t>(agentContext_.getAgentId())));
    }
    // An oversized body alone does not discard the signal: with data in the query it goes out with
    // an empty postBody. A GET without a query ends in NoParams.
    if (query_.empty() && postBody_.empty()) {
        if (status == technology::ws::RequestContext::BODY_TOO_LONG) {
            // The answer says so every time; only the log line is throttled.
            const char* note = admitOversizedBeaconNote(agentContext_);
            if (note != nullptr) {
                KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM,
                                  "%s discarding UEM beacon payload: Exceeding max size %s",
                                  request_.toString().c_str(), note);
            }
            reply.appendToMessage("PostBodyTooBig");
            return false;
        }
        debug("discarding monitor signal: no data submitted");
        reply.appendToMessage("NoParams");
        return false;
    }
    // The signal is stamped with cluster time, so none is sent until it is known. This discard
    // adds no message to the reply; only its ok value tells.
    util::IClockProvider* clusterTime = agentContext_.getClusterTimeProvider();
    if (clusterTime == nullptr || !clusterTime->hasClusterTime()) {
        debug("discarding UEM beacon, cluster time not yet available");
        return false;
    }
    AppDetectionInfo detection;
    const std::string sessionText = sessionState_.getReportText();
    // Must run before the detection fields are copied into the signal below, because it fills
    // detection as a side effect.
    const std::string referer = getReferer(detection);
    const std::string remoteIp = request_.getClientIpFromHeaders(configuration_.clientIPDetectionHeaders.get());
    const std::string userAgent = getUserAgent();
    const std::string visitId = getVisitId();
    UemSignal signal;
    signal.agentId = agentContext_.getAgentId();
    signal.mobileVisit = !state.mobileAppName.empty();
    signal.receivedClusterTime = clusterTime->getTimeMillis();
    signal.latency = getLatency();
    signal.queryString = query_;
    signal.sessionText = sessionText;
    signal.referer = referer;
    signal.refererKind = detection.refererKind;
    signal.detectionHeader = detection.detectionHeader;
    signal.remoteIp = remoteIp;
    signal.userAgent = userAgent;
    signal.visitId = visitId;
    signal.applicationId = application.applicationId;
    signal.defaultApplication = application.isDefault;
    signal.postBody = postBody_;
    reportProxy_.send(selectServerId(), UEM_CONTENT_TYPE, signal.encode());
    return true;
}

// For methods other than POST the status stays BODY_COPIED although postBody_ is empty, so a GET
// beacon does not look like a failed read. A failed or oversized read leaves postBody_ empty as
// well.
std::int32_t AgentReportSpecialRequest::readPostBody() {
    std::int32_t status = technology::ws::RequestContext::BODY_COPIED;
    if (request_.getMethod() == "POST") {
        std::string body;
        status = request_.getRequestBody(body, static_cast<std::size_t>(getMaxBeaconSize()));
        switch (status) {
            case technology::ws::RequestContext::BODY_COPIED:
                postBody_ = std::move(body);
                break;
            case technology::ws::RequestContext::BODY_TOO_LONG:
                debug("POST body of JS agent report is too big");
                break;
            case technology::ws::RequestContext::BODY_FAILED:
                break;
            default:
                debug("unable to retrieve POST body of JS agent report");
                break;
        }
    }
    technology::ws::ConditionalLog& log = request_.getDebugLog();
    const auto traffic = static_cast<DebugCategory>(trafficCategory);
    // Checked first, since the hex texts are twice as long as query and body. Hex keeps line
    // breaks and binary bytes out of the log line.
    if (log.isEnabled(traffic)) {
        log.logf(traffic, "[debugTraffic] %s: URL query: %s, request body: %s", request_.toString().c_str(),
                 toHex(query_).c_str(), toHex(postBody_).c_str());
    }
    if (query_.find('\n') != std::string::npos || postBody_.find('\n') != std::string::npos) {
        logSuspiciousBeacon(query_, postBody_);
    }
    // Runs whatever the body's status. Server id, latency, visit id and referer are taken from the
    // parser after this, while sessionFromBeacon_ keeps the value it got from the first parse.
    parser_.parse(&log, query_, postBody_);
    return status;
}

void AgentReportSpecialRequest::logSuspiciousBeacon(const std::string& query, const std::string& body) {
    util::LogThrottle* throttles = agentContext_.getLogThrottles();
    if (throttles == nullptr || !throttles[suspiciousThrottle].tryAcquire()) return;
    technology::ws::ConditionalLog& log = request_.getDebugLog();
    if (!log.isEnabled(util::Log::LOG_WARNING)) return;
    const util::Url* parts = request_.getRequestUrlParts();
    util::Url url = parts != nullptr ? *parts : util::Url();
    // The limit applies to each piece on its own (URL, query, body, every header name and value),
    // so the whole text can be far longer than 1024 characters.
    std::string text = "Suspicious JS agent beacon to '" + quoteForLog(url.toString(), SUSPICIOUS_TEXT_LIMIT) +
                       "' received:\n QUERY: " + quoteForLog(query, SUSPICIOUS_TEXT_LIMIT) +
                       "\n POST BODY: " + quoteForLog(body, SUSPICIOUS_TEXT_LIMIT) + "\n HEADERS:";
    for (const auto& header : request_.getRequestHeaders()) {
        // The name of a secret header is still shown; its value is replaced.
        text += "\n     " + quoteForLog(header.first, SUSPICIOUS_TEXT_LIMIT) + ": " +
                (isSecretHeader(header.first) ? std::string("***") : quoteForLog(header.second, SUSPICIOUS_TEXT_LIMIT));
    }
    text += "\n ";
    text += throttles[suspiciousThrottle].getSuppressionNote();
    log.log(util::Log::LOG_WARNING, text.c_str());
}

std::int32_t AgentReportSpecialRequest::getLatency() {
    std::string text = parser_.getLatencyCookie();
    // The request's cookie is read only when the beacon's text is empty, and into the same
    // variable, so one conversion below serves both sources.
    if (text.empty() && !request_.getRequestCookie(request_.getLatencyCookieName(), text)) return -1;
    std::int32_t latency = -1;
    if (!readLatency(text, latency)) {
        // The beacon still goes out, without a latency.
        KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM, "%s latency '%s' is no number",
                          request_.toString().c_str(), quoteForLog(text, SUSPICIOUS_TEXT_LIMIT).c_str());
        return -1;
    }
    return latency;
}

// A visit id from the beacon is preferred. Otherwise it is the part of the page context header
// after its first "v": "4$77v9A" gives "9A", and a header without a "v" gives an empty id. The
// cookie is read for the debug line only.
std::string AgentReportSpecialRequest::getVisitId() {
    if (sessionFromBeacon_ && !parser_.getVisitId().empty()) return parser_.getVisitId();
    std::string header;
    std::string cookie;
    static_cast<void>(request_.getRequestHeader(request_.getPageContextHeaderName(), header));
    static_cast<void>(request_.getRequestCookie(request_.getPageContextCookieName(), cookie));
    KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM, "%s page context header: %s",
                      request_.toString().c_str(), header.c_str());
    KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM, "%s page context cookie: %s",
                      request_.toString().c_str(), cookie.c_str());
    std::string visitId;
    if (header.empty()) return visitId;
    const std::size_t v = header.find('v');
    if (v != std::string::npos) visitId = header.substr(v + 1);
    return visitId;
}

// Uses the server id of the latest parse; before readPostBody has run, only the query has been
// considered.
std::int32_t AgentReportSpecialRequest::selectServerId() {
    return selectBeaconServerId(agentContext_, configuration_, parser_.getServerId());
}

}  // namespace uem

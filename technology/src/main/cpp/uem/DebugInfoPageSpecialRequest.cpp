/*
 * Answers with a JSON page of agent, request, visit and application data, or with a short plain
 * text when the page is not enabled. processRequest asks isEnabled first and only then calls
 * buildDebugInfo, which writes the object piece by piece into one string. Each text value passes
 * through appendJsonString, and header and cookie values are masked before they get there. Members
 * are written with a trailing comma, and the last comma becomes the closing brace.
 */
#include "uem/DebugInfoPageSpecialRequest.h"

#include <strings.h>

#include <cstdio>
#include <map>

#include "agent/configuration/UEMDebugSettings.h"
#include "technology/ws/AgentContext.h"
#include "technology/ws/CookieCollection.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/TextHelpers.h"
#include "uem/UemApplication.h"
#include "uem/UemSessionState.h"
#include "util/AgentVersion.h"
#include "util/AsciiCase.h"

namespace uem {

namespace {

// Cookies of the agent's own that are not named by the request context.
const char mobileAdkCookie[] = "qvAdk";
const char debugAgentCookie[] = "qvUseDebugAgent";
// Carries the request's cookies in place of "Cookie" when present.
const char rumCookieHeader[] = "x-qvRUM";

// Writes `"key":` and, where the page has one, a blank.
void appendKey(std::string& out, const char* key, bool blank) {
    // Writes the key without escaping, so it is meant for the fixed names used below; names from
    // the request go through appendJsonString instead.
    out += '"';
    out += key;
    out += "\":";
    if (blank) out += ' ';
}

// Leaves a comma after the value. The caller must follow it with another member or replace the
// comma, as the end of buildDebugInfo does.
void appendText(std::string& out, const char* key, const std::string& value, bool blank = false) {
    appendKey(out, key, blank);
    appendJsonString(out, value);
    out += ',';
}

}  // namespace

DebugInfoPageSpecialRequest::DebugInfoPageSpecialRequest(
    technology::ws::AgentContext& agentContext, technology::ws::RequestContext& request,
    const technology::ws::config::WebserverConfiguration& configuration, const UemSessionState* sessionState)
    : SpecialRequest(request),
      agentContext_(agentContext),
      configuration_(configuration),
      sessionState_(sessionState) {}

// Needs both the visit's debug decision and the server's setting. The null test comes first
// because the decision is read through the pointer.
bool DebugInfoPageSpecialRequest::isEnabled() const {
    return sessionState_ != nullptr && sessionState_->getDebugDecision().allowed &&
           configuration_.uemSensorConfig.uemDebugSettings.get().isDebugPageEnabledOnBeaconUri();
}

SpecialResponse DebugInfoPageSpecialRequest::processRequest() {
    request_.setResponseHeader("Cache-Control", "no-cache");
    // A browser must not read the page as anything but what it says it is.
    request_.setResponseHeader("X-Content-Type-Options", "nosniff");
    SpecialResponse response;
    response.status = 200;
    // A refused page also has status 200, so a caller must tell it by content type or text.
    // Nothing about the request or the visit is put into that body.
    if (!isEnabled()) {
        request_.setResponseHeader("Content-Type", "text/plain");
        response.body = "Debug page not enabled";
        return response;
    }
    request_.setResponseHeader("Content-Type", "application/json");
    response.body = buildDebugInfo();
    return response;
}

// Decides which cookies are shown in clear. The comparison is exact, including case, so a name
// that differs at all is treated as foreign and masked.
bool DebugInfoPageSpecialRequest::isOwnCookie(const std::string& name) const {
    return name == request_.getSessionCookieName() || name == request_.getPageContextCookieName() ||
           name == request_.getLatencyCookieName() || name == mobileAdkCookie || name == debugAgentCookie;
}

// Does not check isEnabled itself, so callers must do that. It copes with a missing session state,
// application or web configuration by writing empty or default values.
std::string DebugInfoPageSpecialRequest::buildDebugInfo() {
    std::string out = "{";
    // Eight hexadecimal digits and the terminating zero. The cast to unsigned keeps a negative id
    // within eight digits: -1 gives "ffffffff", and 26 gives "0000001a".
    char agentId[9];
    std::snprintf(agentId, sizeof agentId, "%08x", static_cast<unsigned int>(agentContext_.getAgentId()));
    appendText(out, "agentID", agentId);
    appendText(out, "agentVersion", util::version::getFullVersion());
    appendText(out, "agentType", util::asciiToLower(request_.getTechnologyName()));
    appendText(out, "clientIP", request_.getClientIpFromHeaders(configuration_.clientIPDetectionHeaders.get()));
    appendText(out, "sessionState", sessionState_ != nullptr ? sessionState_->getStateText() : std::string());
    appendKey(out, "uemConfigRevision", false);
    // Revisions are written as bare JSON numbers, so the comma is added by hand rather than by
    // appendText.
    out += std::to_string(configuration_.uemSensorConfig.uemConfigurationRevision.get()) + ",";
    appendKey(out, "agentRuntimeRevision", false);
    out += std::to_string(configuration_.runtimeConfigurationRevision.get()) + ",";

    // Credentials and cookies stay hidden: page script that reads this page
    // must not learn what HttpOnly cookies and authorization headers hold.
    appendKey(out, "requestHeaders", false);
    out += '{';
    bool first = true;
    for (const auto& header : request_.getRequestHeaders()) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, header.first);
        out += ':';
        // Header names are matched without regard to case, as HTTP treats them. The second test is
        // needed because that header carries the request's cookies, which would otherwise appear
        // here in clear while the cookie list below masks them.
        const bool secret = isSecretHeader(header.first) || strcasecmp(header.first.c_str(), rumCookieHeader) == 0;
        appendJsonString(out, secret ? std::string(MASK) : header.second);
    }
    out += "},";

    appendKey(out, "cookies", false);
    out += '{';
    std::string cookieHeader;
    // Asks the request which header holds the cookies instead of assuming "Cookie". If that header
    // is absent, the page shows an empty object.
    if (request_.getRequestHeader(request_.getCookieHeaderName(), cookieHeader)) {
        std::map<std::string, std::string> cookies;
        // The map holds each name once and in sorted order, so the JSON object has no repeated
        // keys.
        technology::ws::CookieCollection::parse(cookieHeader).copyTo(cookies);
        // Reset because the header loop above used the same flag; otherwise the first cookie could
        // start with a comma.
        first = true;
        for (const auto& cookie : cookies) {
            if (!first) out += ',';
            first = false;
            appendJsonString(out, cookie.first);
            out += ": ";
            appendJsonString(out, isOwnCookie(cookie.first) ? cookie.second : std::string(MASK));
        }
    }
    out += "},";

    const UemApplication* application = getApplication();
    const auto* web = application != nullptr ? application->webConfiguration : nullptr;
    const char* uemMode = "off";
    // Server-side capture decides first: without it the mode stays "off" even if rumEnabled is
    // set. With it, rumEnabled chooses between "server+enduser" and "server".
    if (web != nullptr && web->captureServerSide.get()) uemMode = web->rumEnabled.get() ? "server+enduser" : "server";
    appendText(out, "injectionMode", web != nullptr ? web->injectionMode.get() : std::string(), true);
    appendText(out, "featureHash", web != nullptr ? web->featureHash.get() : std::string(), true);
    appendText(out, "uemMode", uemMode, true);
    appendText(out, "uemSensor", configuration_.uemSensorConfig.uemSensorEnabled.get() ? "active" : "inactive", true);
    appendText(out, "agentOptions", web != nullptr ? web->agentOptions.get() : std::string(), true);
    appendText(out, "applicationId", application != nullptr ? application->applicationId : std::string(), true);
    // Overwrites the comma left by the last appendText. New members must therefore go before this
    // line and end in a comma too, or a needed character would be lost.
    out.back() = '}';
    return out;
}

}  // namespace uem

/*
 * Turns the session cookie a request arrives with into a working state, decides from it whether
 * the current application may be monitored and injected, and writes the result back to the request
 * and the response. The constructor parses the cookie and keeps a copy of the parsed state as a
 * baseline. The decide methods then change the working state, and the write methods compare it
 * with that baseline, so an unchanged state produces no session cookie. They therefore have to run
 * after the decisions. The serialised text is kept between calls and shared by the cookies and the
 * report.
 */
#include "uem/UemSessionState.h"

#include <string>

#include "technology/ws/AgentContext.h"
#include "technology/ws/ConditionalLog.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/SessionStateText.h"
#include "uem/TextHelpers.h"
#include "uem/UemApplication.h"
#include "util/Preconditions.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;

const char mobileAdkCookie[] = "qvAdk";
const int sessionSuppressHeaderModificationCategory = 23;
const char sameSiteAttribute[] = "SameSite=Lax";

}  // namespace

// The request is tested for null in the initialiser list because that runs before the assertion in
// the body. The received_ copy made there is provisional and is replaced once a cookie has been
// parsed.
UemSessionState::UemSessionState(technology::ws::RequestContext* request, bool rumEnabled, bool serverIdInState,
                                 std::int32_t sessionStateVersion,
                                 const agent::configuration::UEMDebugSettings& debugSettings,
                                 const std::string& clientIp)
    : request_(request),
      state_(request != nullptr ? &request->getDebugLog() : nullptr, serverIdInState,
             sessionStateVersion > agent::configuration::SessionStateFormat::VERSION_2),
      received_(state_),
      version_(sessionStateVersion) {
    KESTROVA_ASSERT_TEXT(request != NULL, "request != NULL");
    technology::ws::ConditionalLog* log = state_.log;
    std::string value;
    // This cookie wins over the session cookie and is looked up even when rumEnabled is false.
    // When it is present the session cookie is not parsed at all, even if the mobile app name
    // turns out to be empty.
    if (request_->getRequestCookie(mobileAdkCookie, value)) {
        KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "%s qvAdk Cookie found: %s", request_->toString().c_str(),
                          value.c_str());
        state_.applyMobileAdkCookie(value);
        mobileAdkState_ = !state_.mobileAppName.empty();
        if (!mobileAdkState_) {
            KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "%s qvAdk Cookie contains wrong mobile app name",
                              request_->toString().c_str());
        }
        cookiePresent_ = true;
    } else if (rumEnabled) {
        request_->ensureCookiesParsed();
        const char* name = request_->getSessionCookieName();
        if (request_->getRequestCookies().contains(name)) {
            // Clearing first means a failed lookup leaves an empty text, which is still parsed but
            // does not count as a present cookie.
            value.clear();
            static_cast<void>(request_->getRequestCookie(name, value));
            KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "%s applying session state from cookie: %s",
                              request_->toString().c_str(), value.c_str());
            parseSessionState(state_, value);
            cookiePresent_ = !value.empty();
        }
    }
    // The baseline has to be taken after parsing and before any decision: earlier, the client's
    // own values would look like changes; later, real changes would go unnoticed and never be
    // written.
    received_ = state_;
    // Comes after parsing because the decision takes the session id into account.
    debugging_ = decideUemDebugging(debugSettings, clientIp, state_.sessionId);
    KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "%s UEM debugging is %sallowed", request_->toString().c_str(),
                      debugging_.allowed ? "" : "not ");
}

std::int32_t UemSessionState::readServerIdFromPageContext(const std::string& pageContext) {
    return serverIdFromSessionCookie(pageContext);
}

// Fills in only what the session lacks: an id, a percentage and a verdict. Values that came with
// the session are kept, so a visit is sampled once and later requests carrying its state follow
// the same verdict.
void UemSessionState::decideOverloadPrevention(technology::ws::AgentContext& agentContext,
                                               const technology::ws::config::UemApplicationConfiguration& application) {
    if (currentAppState_ == SessionStateFields::BLOCKED) return;
    SessionStateFields& state = changeState();
    // A new id is hex digits only: it needs none of setSessionId's check.
    if (!state.hasSessionId()) state.sessionId = generateSessionId(agentContext.getRandomGenerator());
    if (!state.hasPercentage) state.setPercentage(application.visitThrottle.get().getValue());
    if (state.overloadVerdict != SessionStateFields::NOT_DECIDED) return;
    const std::pair<bool, std::int32_t> verdict = application.visitThrottle.get().sampleVisit();
    KESTROVA_WS_DEBUG(
        state_.log, DebugCategory::RUM, "%s overload prevention verdict%s (for adaptive visit percentage of %d)",
        request_->toString().c_str(), verdict.first ? ("pass x" + std::to_string(verdict.second)).c_str() : "block",
        application.visitThrottle.get().getValue());
    // The second value matters only for a pass. A sample of (true, 4) is logged as "pass x4" and
    // stores PASSED with multiplicity 4; a sample of (false, 4) stores only BLOCKED_BY_OVERLOAD.
    if (verdict.first) {
        state.overloadVerdict = SessionStateFields::PASSED;
        state.setMultiplicity(verdict.second);
    } else {
        state.overloadVerdict = SessionStateFields::BLOCKED_BY_OVERLOAD;
    }
}

// Settles currentAppState_ for the application, starting from what the session recorded under its
// cookieAppId. With forced set, a first decision is also stored in the session. For example, an
// UNDECIDED application without restrictions that passes the percentage check becomes INCLUDED
// either way, but the session records it only when forced is true.
void UemSessionState::decideAppState(const UemApplication& application,
                                     const technology::ws::config::WebserverConfiguration& config,
                                     technology::ws::AgentContext& agentContext, bool forced) {
    const std::string& key = application.cookieAppId;
    const std::int32_t state = state_.getAppState(key);
    currentAppState_ = state;
    KESTROVA_WS_DEBUG(state_.log, DebugCategory::RUM, "%s appState = %d", request_->toString().c_str(), state);
    if (state == SessionStateFields::EXCLUDED) {
        statusName_ = "OK_BUT_PERCENTAGE";
        return;
    }
    // Any other recorded state, such as BLOCKED, stands as it is, without a new look at the
    // restrictions.
    if (state != SessionStateFields::INCLUDED && state != SessionStateFields::UNDECIDED) return;
    const bool ignore = request_->getUserAgentRule().ignoreRestrictions;
    // An INCLUDED application is checked again because the Do Not Track header and the client
    // address can differ between requests; the browser check is left to the first decision.
    const bool restricted = checkRestrictions(application, config, state == SessionStateFields::UNDECIDED);
    if (restricted && !ignore) {
        // Stored whether or not forced is set, unlike the outcomes further down.
        changeState().setAppState(key, SessionStateFields::BLOCKED);
        currentAppState_ = SessionStateFields::BLOCKED;
    }
    if (state == SessionStateFields::INCLUDED) return;
    if (ignore) {
        // A user agent rule that ignores restrictions also skips the percentage check, so here the
        // percentage affects the status name and not the state.
        if (application.webConfiguration->injectionPercentage.get().isBelowAll()) statusName_ = "OK_BUT_PERCENTAGE";
    } else if (forced && application.isBlockedByPercentage(agentContext, *this)) {
        currentAppState_ = SessionStateFields::EXCLUDED;
        statusName_ = "OK_BUT_PERCENTAGE";
        KESTROVA_WS_DEBUG(state_.log, DebugCategory::RUM,
                          "%s blocking injection because of percentage, overload state: %d",
                          request_->toString().c_str(), state_.overloadVerdict);
        changeState().setAppState(key, SessionStateFields::EXCLUDED);
        return;
    }
    // Only UNDECIDED is promoted, so a BLOCKED set above survives and is what gets stored below.
    if (currentAppState_ == SessionStateFields::UNDECIDED) currentAppState_ = SessionStateFields::INCLUDED;
    if (forced) changeState().setAppState(key, currentAppState_);
}

// Answers true at the first restriction that applies, and that one names the status. The order is
// browser, Do Not Track, client address.
bool UemSessionState::checkRestrictions(const UemApplication& application,
                                        const technology::ws::config::WebserverConfiguration& config,
                                        bool checkBrowser) {
    const technology::ws::config::UemApplicationConfiguration& settings = *application.webConfiguration;
    const std::string& userAgent = request_->getUserAgent();
    if (checkBrowser && isBrowserRestricted(settings, userAgent)) {
        statusName_ = "OK_BUT_BROWSER_RESTRICTION";
        KESTROVA_WS_DEBUG(state_.log, DebugCategory::RUM, "%s disabling injection for browser: %s",
                          request_->toString().c_str(), userAgent.c_str());
        return true;
    }
    std::string dnt;
    // Only the exact value "1" counts; a missing header or any other value does not restrict.
    if (settings.respectDoNotTrack.get() && request_->getRequestHeader("DNT", dnt) && dnt == "1") {
        statusName_ = "DO_NOT_TRACK";
        KESTROVA_WS_DEBUG(state_.log, DebugCategory::RUM, "%s disabling injection because of DNT header",
                          request_->toString().c_str());
        return true;
    }
    const std::string clientIp = request_->getClientIpFromHeaders(config.clientIPDetectionHeaders.get());
    if (settings.isClientIpBlocked(clientIp)) {
        statusName_ = "OK_IPRANGE";
        KESTROVA_WS_DEBUG(state_.log, DebugCategory::RUM, "%s disabling injection because of client IP: %s",
                          request_->toString().c_str(), clientIp.c_str());
        return true;
    }
    return false;
}

// One matcher list serves two modes. With browserBlockMode true it lists the browsers to refuse,
// so a match answers true and no match answers false. With it false it lists the browsers to
// accept, and the answers swap; an empty list then restricts every browser.
bool UemSessionState::isBrowserRestricted(const technology::ws::config::UemApplicationConfiguration& application,
                                          const std::string& userAgent) {
    const bool exclusion = application.browserBlockMode.get();
    if (exclusion && application.browserMatchers.get().empty()) {
        KESTROVA_WS_DEBUG(state_.log, DebugCategory::RUM, "%s agent is configured to inject for all browsers",
                          request_->toString().c_str());
        return false;
    }
    KESTROVA_WS_DEBUG(state_.log, DebugCategory::RUM, "Checking User-Agent '%s'", userAgent.c_str());
    for (const auto& matcher : application.browserMatchers.get()) {
        if (!matcher.matches(userAgent)) continue;
        KESTROVA_WS_DEBUG(state_.log, DebugCategory::RUM, "%s checking User-Agent '%s' against '%s'",
                          request_->toString().c_str(), userAgent.c_str(), matcher.toString().c_str());
        return exclusion;
    }
    return !exclusion;
}

// Percentage exclusion is tested first and gives way when forced is false. Otherwise only INCLUDED
// allows injection, so an application that is still UNDECIDED is refused.
bool UemSessionState::isInjectionAllowed(bool forced) const {
    if (isExcludedByPercentage()) return !forced;
    return currentAppState_ == SessionStateFields::INCLUDED;
}

bool UemSessionState::isExcludedByPercentage() const {
    // The overload verdict belongs to the whole session, while EXCLUDED concerns the current
    // application; either is enough.
    return state_.overloadVerdict == SessionStateFields::BLOCKED_BY_OVERLOAD ||
           currentAppState_ == SessionStateFields::EXCLUDED;
}

void UemSessionState::writeToRequest() {
    if (technology::ws::isDebugCategoryOn(sessionSuppressHeaderModificationCategory)) return;
    // An unchanged state leaves the request's cookie as the client sent it.
    if (state_ == received_) return;
    const std::string& text = stateText();
    request_->setRequestCookie(request_->getSessionCookieName(), text);
    KESTROVA_WS_DEBUG(state_.log, DebugCategory::RUM, "%s setting session state '%s' onto request",
                      request_->toString().c_str(), text.c_str());
}

// Writes up to two independent cookies: the session state, and the browser agent's debug options.
// The conditions on the first do not hold back the second.
void UemSessionState::writeResponseCookies(const std::string& domain, bool secure, bool suppressStateCookie) {
    if (currentAppState_ != SessionStateFields::BLOCKED && state_ != received_) {
        // Suppression applies only to clients that sent no usable cookie; one that already takes
        // part still gets its changed state.
        if (suppressStateCookie && !cookiePresent_) {
            KESTROVA_WS_DEBUG(state_.log, DebugCategory::RUM,
                              "%s suppressing RUM response cookies. suppressStateCookie: %s, "
                              "mobileAdkOrStateCookiePresent: %s",
                              request_->toString().c_str(), "true", "false");
        } else {
            const char* name = request_->getSessionCookieName();
            const std::string& value = stateText();
            // The browser agent reads the cookie, so it is never HttpOnly.
            std::string extra = debugging_.jsAgentDebugOptions;
            extra += extra.empty() ? sameSiteAttribute : std::string("; ") + sameSiteAttribute;
            request_->setResponseCookieFromPieces(name, value, "/", domain, extra, secure);
            KESTROVA_WS_DEBUG(state_.log, DebugCategory::RUM, "%s adding cookie %s: %s", request_->toString().c_str(),
                              name, value.c_str());
        }
    }
    const std::string& options = debugging_.jsAgentDebugOptions;
    if (options.empty()) return;
    // Splits at the first equals sign, so "a=b=c" gives the name "a" and the value "b=c". Without
    // an equals sign the whole text becomes the name and the value is empty.
    const std::size_t equals = options.find('=');
    const std::string name = options.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : options.substr(equals + 1);
    request_->setResponseCookieFromPieces(name.c_str(), value, std::string(), std::string(), std::string(), false);
}

// Moves the baseline along with the state, so the text counts as received and is not written back
// unless something changes afterwards. currentAppState_ is not derived again here.
void UemSessionState::resetFromText(const std::string& text) {
    parseSessionState(changeState(), text);
    received_ = state_;
}

const std::string& UemSessionState::stateText() const {
    // Serialises only while textMade_ is false; a change to state_ must reset that flag, or the
    // old text would be handed out.
    if (!textMade_) {
        text_ = sessionStateText(state_, version_);
        textMade_ = true;
    }
    return text_;
}

std::string UemSessionState::getStateText() const { return stateText(); }

// Picks the text by format: the full state text unless the version uses the session id cookie
// format, then the plain session id, or the combined id text for a mobile session pair. The
// reference points into this object, and pairText_ is rewritten by the next such call, so copy the
// text to keep it.
const std::string& UemSessionState::reportText() const {
    if (!isSessionIdCookieFormat(version_)) return stateText();
    if (!state_.hasMobileSessionPair()) return state_.sessionId;
    pairText_ = state_.getSessionIdText();
    return pairText_;
}

}  // namespace uem

/*
 * Runs real-user monitoring for one web request: it finds the application the request belongs to,
 * recognises requests addressed to the agent itself, and decides whether the browser agent tag
 * goes into the response. configure has to come first, because it stores the collaborators and
 * selects the application that the later steps assert on. On the request side startRequest,
 * handleSession and completeRequestStart write headers, session state and trace attachments. On
 * the response side updateResponseHeadersAndSetupFilters builds the filter chain that carries the
 * tag. Special requests are answered through handleSpecialWebRequest instead. The steps share
 * injectionBehavior_, the session state and the health checker's status.
 */
#include "uem/UemSensor.h"

#include <strings.h>

#include <cctype>
#include <string_view>

#include "correlation/AttachmentVisitor.h"
#include "technology/ws/AgentContext.h"
#include "technology/ws/CompressionHandler.h"
#include "technology/ws/ConditionalLog.h"
#include "technology/ws/ContentTypeInfo.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/UrlEncoding.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/filter/AfterHtmlInjector.h"
#include "technology/ws/filter/AutoHtmlInjector.h"
#include "technology/ws/filter/BeforeHtmlInjector.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "technology/ws/filter/GzipFilterWrapper.h"
#include "technology/ws/filter/LookaheadFragment.h"
#include "technology/ws/filter/NoopInjector.h"
#include "technology/ws/filter/RechunkDataFragment.h"
#include "technology/ws/filter/SlidingFragment.h"
#include "technology/ws/filter/TextStock.h"
#include "technology/ws/filter/Utf16FilterWrapper.h"
#include "technology/ws/filter/WrappingFilter.h"
#include "uem/AgentReportSpecialRequest.h"
#include "uem/AgentSpecialRequest.h"
#include "uem/ApplicationReport.h"
#include "uem/ApplicationSelection.h"
#include "uem/BandwidthSpecialRequest.h"
#include "uem/BeaconNGSpecialRequest.h"
#include "uem/DebugInfoPageSpecialRequest.h"
#include "uem/DebugLogPostbackSpecialRequest.h"
#include "uem/ETagModifier.h"
#include "uem/HealthCheck.h"
#include "uem/HealthCheckSpecialRequest.h"
#include "uem/JsAgentStore.h"
#include "uem/JsAgentTag.h"
#include "uem/MobileBeaconNGSpecialRequest.h"
#include "uem/MobileRUMCollectorSpecialRequest.h"
#include "uem/MobileTimeSyncSpecialRequest.h"
#include "uem/NoopSpecialRequest.h"
#include "uem/SpecialRequest.h"
#include "uem/SpecialRequestSelection.h"
#include "uem/TextHelpers.h"
#include "uem/TroubleshootSpecialRequest.h"
#include "uem/UemApplication.h"
#include "uem/UemReportProxy.h"
#include "uem/UemSessionState.h"
#include "util/IllegalArgumentException.h"
#include "util/Log.h"
#include "util/Preconditions.h"
#include "util/ThrowWithLocation.h"
#include "util/Url.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;

// Read from the incoming request in configure; when it is missing or unusable there, startRequest
// sets it on the request from the request's own URL.
const char originUrlHeader[] = "X-corvaline-Origin-URL";
// Set on the request by addApplicationRequestHeader.
const char applicationHeader[] = "X-corvaLine-Application";
// Understood values are "true" and "false" in any letter case; see parseDebugAgentCookie.
const char debugAgentCookie[] = "qvUseDebugAgent";
// The browser agent's visitor cookie, reported as it came.
const char visitorCookie[] = "qjVisitor";
// An attachment kind for createAttachmentVisitor. The debug category below has the same value, but
// the two belong to separate number spaces and may change independently.
const std::int32_t uemWebRequestAttachment = 23;
const int suppressHeaderModificationCategory = 23;
const int omitResponseIdCategory = 4;
// Set together with the name from getJSAgentResponseHeaderName2. Either one found on a response
// keeps this sensor from injecting a second tag.
const char injectionHeader[] = "X-Kestrova-JS-Injection";
const std::int64_t autoInjectionThreshold = 100000;
// The failure reasons of onLastFragment.
const std::int32_t utf32Failure = 3;
const std::int32_t notInjectedFailure = 5;

// Asked before the origin URL, application and disposition headers are put on the request.
// setInjectionResponseHeaders does not ask it, so the switch leaves the injection headers of the
// response alone.
bool suppressesHeaderModification() { return technology::ws::isDebugCategoryOn(suppressHeaderModificationCategory); }

// The ASCII whitespace of the policy syntax. Unlike isspace it leaves out the vertical tab and
// does not depend on the locale.
bool isPolicySpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The result is a view into the caller's characters, not a copy, so it lives no longer than they
// do. Text made of spaces alone comes back empty.
std::string_view trimPolicySpace(std::string_view text) {
    while (!text.empty() && isPolicySpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isPolicySpace(text.back())) text.remove_suffix(1);
    return text;
}

// Only the first argument is lowered, so the second has to be given in lower case already; an
// upper-case letter in it would never match.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast is needed because tolower is undefined for negative values, which a plain char
        // above 127 can have.
        if (std::tolower(static_cast<unsigned char>(text[i])) != lowerCase[i]) return false;
    }
    return true;
}

// Whether one Content-Security-Policy (its directives separated by ';') gives
// scripts no source at all: its script-src, or without one its default-src,
// is 'none'. Directive names and the keyword ignore case; a repeated
// directive counts only the first time, as browsers read it.
bool policyForbidsScripts(std::string_view policy) {
    // For "default-src 'self'; script-src 'none'" the first round stores 'self' as the default
    // sources and the second stores 'none' as the script sources. script-src then takes precedence
    // and the result is true. With the two source lists swapped the result is false.
    std::string_view scriptSources;
    std::string_view defaultSources;
    bool hasScript = false;
    bool hasDefault = false;
    while (!policy.empty()) {
        const size_t end = policy.find(';');
        const std::string_view directive = trimPolicySpace(policy.substr(0, end));
        // Without a further ';' the directive was the whole rest, and the policy is emptied to end
        // the loop. Computing end + 1 from npos would wrap to 0 and read the same text forever.
        policy = end == std::string_view::npos ? std::string_view() : policy.substr(end + 1);
        // An empty directive, as between the semicolons of ";;", gives an empty name and matches
        // neither comparison below.
        size_t nameEnd = 0;
        while (nameEnd < directive.size() && !isPolicySpace(directive[nameEnd])) ++nameEnd;
        const std::string_view name = directive.substr(0, nameEnd);
        const std::string_view sources = trimPolicySpace(directive.substr(nameEnd));
        if (!hasScript && equalsIgnoringCase(name, "script-src")) {
            hasScript = true;
            scriptSources = sources;
        } else if (!hasDefault && equalsIgnoringCase(name, "default-src")) {
            hasDefault = true;
            defaultSources = sources;
        }
    }
    // A policy with neither directive puts no limit on scripts.
    if (!hasScript && !hasDefault) return false;
    // The keyword has to stand alone in the list. Beside another source, as in "'none' 'self'",
    // browsers ignore it, and the comparison of the whole list fails accordingly.
    return equalsIgnoringCase(hasScript ? scriptSources : defaultSources, "'none'");
}

}  // namespace

UemSensor::UemSensor() = default;
UemSensor::~UemSensor() = default;

// Answers false before configure has stored a request, so it can be asked at any time.
bool UemSensor::userAgentDisablesRum() const {
    return request_ != nullptr && request_->getUserAgentRule().disableAllRUM;
}

// Needs the health checker that configure stores, so no status can be set before that.
void UemSensor::setHealthStatus(const char* status) {
    KESTROVA_ASSERT_TEXT(healthChecker_ != nullptr, "healthChecker != NULL");
    healthChecker_->setStatus(status);
}

// Logs a warning when the state is missing, so it suits callers that expect one. Code for which a
// missing state is normal asks sessionState_.has_value() or sessionStateOrNull() instead.
bool UemSensor::hasSessionState() const {
    if (sessionState_.has_value()) return true;
    if (log_ != nullptr && log_->isEnabled(util::Log::LOG_WARNING)) {
        log_->log(util::Log::LOG_WARNING, "UemSessionState not yet initialized!");
    }
    return false;
}

// The steps build on each other: the session state and the active flag come first, then the origin
// URL and the debug cookie, then the application, which both the injection decision and the cookie
// domain need. agentContext, reportProxy and filterChain are not asserted here; the methods that
// use them check for themselves, and setupSpecialRequest accepts a null context or proxy.
void UemSensor::configure(const technology::ws::config::WebserverConfiguration* config, HealthCheck* health,
                          technology::ws::AgentContext* agentContext, technology::ws::RequestContext* request,
                          UemReportProxy* reportProxy, technology::ws::filter::DataStreamFilterChain* filterChain,
                          std::int32_t requestHash, std::int32_t randomId, bool compressInjectedResponse,
                          bool passive) {
    KESTROVA_ASSERT_TEXT(config != nullptr, "config != NULL");
    KESTROVA_ASSERT_TEXT(health != nullptr, "health != NULL");
    KESTROVA_ASSERT_TEXT(request != nullptr, "request != NULL");
    config_ = config;
    healthChecker_ = health;
    requestHash_ = requestHash;
    randomId_ = randomId;
    agentContext_ = agentContext;
    request_ = request;
    uemReportProxy_ = reportProxy;
    filterChain_ = filterChain;
    log_ = &request->getDebugLog();
    compressInjectedResponse_ = compressInjectedResponse;
    // A passive sensor stops here with no application selected and no session state made. Methods
    // that assert on uemApplication_ are not for it, while those that first ask hasSessionState()
    // or the active flag simply return.
    if (passive) {
        uemActive_.set(false);
        return;
    }
    // The client address goes into the session state next to the debug settings, because the
    // debugging decision is made from both.
    const std::string clientIp = request_->getClientIpFromHeaders(config_->clientIPDetectionHeaders.get());
    const auto& sensorConfig = config_->uemSensorConfig;
    sessionState_.emplace(request_, sensorConfig.uemSensorEnabled.get(),
                          sensorConfig.sessionStateContainsServerId.get(), sensorConfig.sessionStateVersion.get(),
                          sensorConfig.uemDebugSettings.get(), clientIp);
    // A user agent rule beats the configured switch. The session state is created before this test
    // even so, since its application state is still set further down for such agents.
    if (userAgentDisablesRum()) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s Disabling RUM for the user agent: %s",
                          request_->toString().c_str(), request_->getUserAgent().c_str());
        uemActive_.set(false);
    } else {
        uemActive_.set(sensorConfig.uemSensorEnabled.get());
    }
    std::string origin;
    // The parse comes last and writes into originUrl_ directly. If it fails, the else branch
    // assigns originUrl_ anew, so nothing of a half-parsed header stays behind.
    if (request_->getRequestHeader(originUrlHeader, origin) && uem::isPrintableText(origin) &&
        originUrl_.parse(origin)) {
        addOriginUrlHeader_ = false;
    } else {
        // A context without URL parts gives an empty URL, not a null pointer, so the code below
        // can use originUrl_ without a check.
        const util::Url* own = request_->getRequestUrlParts();
        originUrl_ = own != nullptr ? *own : util::Url();
        addOriginUrlHeader_ = !suppressesHeaderModification();
    }
    // Has to run before the special request is set up, which passes useDebugAgent_ on to the agent
    // file, report, beacon and health check requests.
    parseDebugAgentCookie(useDebugAgent_);
    selectAppConfigAndSpecialRequest();
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s detected application: '%s' (origin url: '%s', cookie app id: '%s')",
                      request_->toString().c_str(), uemApplication_->applicationId.c_str(),
                      originUrl_.toString().c_str(), uemApplication_->cookieAppId.c_str());
    // Waits for the application because the health check is switched per application.
    healthChecker_->setReportingEnabled(uemApplication_->webConfiguration->healthCheckEnabled.get());
    // Uses the application's cookie id and therefore cannot move up to the first user agent test.
    if (userAgentDisablesRum()) sessionState_->setAppState(uemApplication_->cookieAppId, 2);
    // A special request is answered by the agent and has no page to put a tag into, so no
    // injection is decided and injectionBehavior_ keeps its starting value.
    if (specialRequest_ == nullptr) {
        // handleSession may later replace this reason with the percentage one.
        if (!uemApplication_->webConfiguration->captureServerSide.get()) pathBlockedReason_ = "CAPTURING_OFF_APP_CONF";
        decideInjection();
    }
    if (sensorConfig.sessionStateContainsServerId.get()) retrieveServerIdsFromCookies();
    // The host comes from the origin URL and not from the request's own URL. Where a usable origin
    // header came in, the cookies follow the host named there.
    cookieDomain_ = uem::getCookieDomain(*uemApplication_->webConfiguration, sensorConfig.toplevelDomains,
                                         originUrl_.getHostWithoutPort());
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s cookie domain: %s", request_->toString().c_str(),
                      cookieDomain_.c_str());
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s uem sensor is %splaced/active", request_->toString().c_str(),
                      uemActive_.getBool() ? "" : "not ");
}

// A missing cookie or any other value, such as "1", leaves the flag as the caller had it.
void UemSensor::parseDebugAgentCookie(bool& flag) {
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    std::string value;
    if (!request_->getRequestCookie(debugAgentCookie, value)) return;
    if (strcasecmp(value.c_str(), "true") == 0) {
        flag = true;
    } else if (strcasecmp(value.c_str(), "false") == 0) {
        flag = false;
    }
}

// Keeps the two server ids apart, one from the session state and one from the page context header.
// Without a session state the first stays as it was; without the header the second is read from an
// empty text.
void UemSensor::retrieveServerIdsFromCookies() {
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    if (sessionState_.has_value()) serverIdFromSessionState_ = sessionState_->getServerId();
    std::string pageContext;
    if (!request_->getRequestHeader(request_->getPageContextHeaderName(), pageContext)) pageContext.clear();
    serverIdFromPageContext_ = UemSessionState::readServerIdFromPageContext(pageContext);
}

// A special request that knows its application settles the matter at once. Otherwise the
// application is selected by URL: the origin URL for an ordinary request, the referrer for a
// special one, because a beacon's own address says little about the page that sent it. On both
// ways a special request is finally given the same application that uemApplication_ holds.
void UemSensor::selectAppConfigAndSpecialRequest() {
    AppDetectionInfo detection;
    uemApplication_.reset();
    // The origin URL itself unless the referrer decides: its text, made once
    // here, serves the origin header too.
    util::Url referer;
    util::Url* url = &originUrl_;
    std::unique_ptr<SpecialRequest> special = setupSpecialRequest();
    if (special != nullptr) {
        specialRequest_ = std::move(special);
        uemApplication_ = specialRequest_->getApplicationConfiguration();
        if (uemApplication_ != nullptr) {
            specialRequest_->setApplicationConfiguration(uemApplication_.get());
            return;
        }
        // The application of the page that sent the request.
        referer = specialRequest_->getRefererInfo(detection);
        url = &referer;
    } else {
        // Records which header the host was taken from, for the detection that follows.
        detection.detectionHeader = request_->getHostHeaderName();
    }
    std::string host;
    int port = 0;
    // The result is dropped on purpose: host and port start as an empty text and 0, and selection
    // goes on with these if the URL supplies nothing.
    static_cast<void>(url->parseWithDefaults(host, port));
    detection.host = host;
    detection.port = port;
    KESTROVA_ASSERT_TEXT(config_ != nullptr, "config != NULL");
    uemApplication_ = selectUemApplication(log_, *request_, *config_, *url, detection, sessionStateOrNull());
    if (specialRequest_ != nullptr) {
        // The next line hands the special request a raw pointer, so a selection without a result
        // must not get past here.
        KESTROVA_ASSERT_TEXT(uemApplication_.get() != nullptr, "uemApplication.get() != NULL");
        specialRequest_->setApplicationConfiguration(uemApplication_.get());
    }
}

// Null means an ordinary request. The path is tested first for an agent file and then for a
// monitor signal name. Once it is a signal path the result is never null: whatever cannot be
// handled becomes a NoopSpecialRequest, so it is not mistaken for a page.
std::unique_ptr<SpecialRequest> UemSensor::setupSpecialRequest() {
    if (!uemActive_.getBool()) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                          "%s not checking whether the request is special because UEM is not active",
                          request_->toString().c_str());
        return nullptr;
    }
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    KESTROVA_ASSERT_TEXT(config_ != nullptr, "config != NULL");
    KESTROVA_ASSERT_TEXT(healthChecker_ != nullptr, "healthChecker != NULL");
    const util::Url* own = request_->getRequestUrlParts();
    if (own == nullptr) return nullptr;
    std::unique_ptr<SpecialRequest> agentFile = setupAgentSpecialRequest(*own);
    if (agentFile != nullptr) return agentFile;
    if (!isMonitorSignalPath(own->getPath(), config_->uemSensorConfig.monitorSignalNames.get())) return nullptr;
    // The choice is made from query, method and the presence of a session state alone; the objects
    // a kind needs are checked in its case below.
    const SpecialRequestChoice choice =
        chooseMonitorSignalRequest(own->getQuery(), request_->getMethod(), sessionState_.has_value(), request_);
    // Called only for the warning it logs.
    if (choice.sessionStateMissing) static_cast<void>(hasSessionState());
    // One case per kind and no default: a kind added without its case does not compile (-Wswitch).
    switch (choice.kind) {
        // The mobile kinds take the session state as a pointer and work without one. A missing
        // context or proxy leaves the switch and ends in the no-op answer.
        case SpecialRequestChoice::MOBILE_BEACON:
            if (agentContext_ == nullptr || uemReportProxy_ == nullptr) break;
            return std::make_unique<MobileBeaconNGSpecialRequest>(*agentContext_, *uemReportProxy_, *request_, *config_,
                                                                  sessionStateOrNull(), uemActive_.getBool());
        case SpecialRequestChoice::MOBILE_COLLECTOR:
            if (agentContext_ == nullptr || uemReportProxy_ == nullptr) break;
            return std::make_unique<MobileRUMCollectorSpecialRequest>(
                *agentContext_, *uemReportProxy_, *request_, *config_, sessionStateOrNull(), uemActive_.getBool(),
                choice.collectorKind, choice.applicationName);
        case SpecialRequestChoice::MOBILE_TIME_SYNC:
            if (agentContext_ == nullptr) break;
            return std::make_unique<MobileTimeSyncSpecialRequest>(*agentContext_, *request_, *config_,
                                                                  sessionStateOrNull());
        // This kind and the beacon below take the session state by reference, so a missing one has
        // to be caught before it is dereferenced.
        case SpecialRequestChoice::AGENT_REPORT: {
            if (agentContext_ == nullptr || !sessionState_.has_value() || uemReportProxy_ == nullptr) break;
            // Either source is enough: a cookie saying "false" does not switch off a debug agent
            // that the session state's debugging decision asks for.
            const bool debugAgent = useDebugAgent_ || sessionState_->getDebugDecision().useDebugJsAgent;
            return std::make_unique<AgentReportSpecialRequest>(*agentContext_, *request_, *uemReportProxy_, *config_,
                                                               *sessionState_, debugAgent);
        }
        case SpecialRequestChoice::BEACON_NG: {
            if (agentContext_ == nullptr || !sessionState_.has_value() || uemReportProxy_ == nullptr) break;
            const bool debugAgent = useDebugAgent_ || sessionState_->getDebugDecision().useDebugJsAgent;
            return std::make_unique<BeaconNGSpecialRequest>(*agentContext_, *request_, *uemReportProxy_,
                                                            UrlParameters::parse(own->getQuery()), *config_,
                                                            *sessionState_, debugAgent, choice.version3);
        }
        // Needs neither agent context nor session state, and is therefore answered even when both
        // are missing.
        case SpecialRequestChoice::HEALTH_CHECK:
            return std::make_unique<HealthCheckSpecialRequest>(*request_, config_->uemSensorConfig, useDebugAgent_);
        case SpecialRequestChoice::BANDWIDTH:
            return std::make_unique<BandwidthSpecialRequest>(*request_);
        case SpecialRequestChoice::DEBUG_INFO:
            if (agentContext_ == nullptr) break;
            return std::make_unique<DebugInfoPageSpecialRequest>(*agentContext_, *request_, *config_,
                                                                 sessionStateOrNull());
        case SpecialRequestChoice::DEBUG_LOG:
            return std::make_unique<DebugLogPostbackSpecialRequest>(
                *request_, config_->uemSensorConfig.uemDebugSettings.get().isDebugJsAgentPostback());
        case SpecialRequestChoice::TROUBLESHOOT:
            return std::make_unique<TroubleshootSpecialRequest>(*request_);
        case SpecialRequestChoice::NONE:
        case SpecialRequestChoice::NOOP:
            break;
    }
    // Other requests, and those whose handling lacks its agent context,
    // session state or report proxy, are answered as not processed.
    return std::make_unique<NoopSpecialRequest>(*request_);
}

// Returns null when the URL does not name an agent file. The agent context is passed as a pointer,
// so unlike most monitor signals this request is created without one too.
std::unique_ptr<SpecialRequest> UemSensor::setupAgentSpecialRequest(const util::Url& url) {
    JsAgentRequest record;
    if (!AgentSpecialRequest::parseRequest(url, record, config_->uemSensorConfig)) return nullptr;
    // The cookie can only turn debugging on here; without it the record keeps what parseRequest
    // found in the URL.
    if (useDebugAgent_) record.debug = true;
    // Without a session state no debugging decision exists, which counts as not allowed.
    const bool debuggingAllowed = sessionState_.has_value() && sessionState_->getDebugDecision().allowed;
    return std::make_unique<AgentSpecialRequest>(agentContext_, *request_, *config_, record, debuggingAllowed,
                                                 healthChecker_->isEnabled());
}

// Needs the application from configure and a report proxy. The request headers are set even when
// skipApplicationInfo is true. In that case applicationInfoWritten_ is not touched either, and
// shouldCreateUemAttachments goes on answering from its earlier value.
void UemSensor::startRequest(bool skipApplicationInfo) {
    KESTROVA_ASSERT_TEXT(uemApplication_.get() != nullptr, "uemApplication.get() != NULL");
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    KESTROVA_ASSERT_TEXT(uemReportProxy_ != nullptr, "uemReportProxy != NULL");
    addApplicationRequestHeader();
    // The flag is off when a usable origin header came in, so that header is passed on unchanged.
    if (addOriginUrlHeader_) request_->setRequestHeader(originUrlHeader, originUrl_.toString());
    if (skipApplicationInfo) return;
    applicationInfoWritten_ = false;
    KESTROVA_ASSERT_TEXT(config_ != nullptr, "config != NULL");
    const std::int32_t reason = uemApplication_->detection.reason;
    // An inactive sensor can still report the application if the configuration asks for it. An
    // application known from its header is not written, which leaves applicationInfoWritten_ false
    // and so keeps writeUemAttachment from running for this request.
    if ((uemActive_.getBool() || config_->uemSensorConfig.detectApplicationsDespiteInactiveSensor.get()) &&
        reason != AppDetectionInfo::APPLICATION_HEADER) {
        writeApplicationInfoToReport();
        applicationInfoWritten_ = true;
    }
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s %s application info, choice reason: %d",
                      request_->toString().c_str(), applicationInfoWritten_ ? "Writing" : "Not writing", reason);
    if (!uemApplication_->isDefault && uemApplication_->webConfiguration->healthCheckEnabled.get() &&
        reason == AppDetectionInfo::URL_PATTERN) {
        // The same attachment kind as in writeHealthCheckField. That method's callers use fields
        // 0, 1 and 2, so field 4 does not collide with them.
        std::unique_ptr<correlation::AttachmentVisitor> visitor = uemReportProxy_->createAttachmentVisitor(87);
        if (visitor->isActive()) visitor->setString(4, uemApplication_->applicationId);
    }
}

void UemSensor::writeApplicationInfoToReport() {
    KESTROVA_ASSERT_TEXT(uemReportProxy_ != nullptr, "uemReportProxy != NULL");
    writeApplicationReport(*uemReportProxy_, *uemApplication_);
}

// Both parts are needed: with detection allowed for an inactive sensor, applicationInfoWritten_
// can be true while UEM is off.
bool UemSensor::shouldCreateUemAttachments() const {
    KESTROVA_ASSERT_TEXT(uemReportProxy_ != nullptr, "uemReportProxy != NULL");
    return uemActive_.getBool() && applicationInfoWritten_;
}

// Finds the first reason against the attachment and logs that one. The order matters, because
// shouldCreateUemAttachments asserts on the report proxy and is not reached for a suppressed or
// blocked request.
void UemSensor::maybeWriteUemAttachment(bool suppress, bool pathBlocked) {
    if (!uemActive_.getBool() || !hasSessionState()) return;
    const char* skipped = nullptr;
    if (suppress) {
        // The texts begin with a space because the log format joins them directly to the request's
        // name.
        skipped = " suppressing UEM attachment";
    } else if (pathBlocked) {
        skipped = " not writing UEM attachment because the path is blocked";
    } else if (!shouldCreateUemAttachments()) {
        skipped = " not writing UEM attachment because shouldCreateUemAttachments() returned false";
    } else if (!sessionState_->getState().hasSessionId()) {
        skipped = " not writing UEM attachment due to no session";
    }
    if (skipped != nullptr) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s%s", request_->toString().c_str(), skipped);
        return;
    }
    writeUemAttachment();
}

// Reached through maybeWriteUemAttachment, which has made sure of the session state and its
// session id; sessionState_ is used here without another check.
void UemSensor::writeUemAttachment() {
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    KESTROVA_ASSERT_TEXT(uemReportProxy_ != nullptr, "uemReportProxy != NULL");
    // The numbers identify the fields to the receiver and are written out for that reason. 6 is
    // left free, so VISITOR must not be renumbered to close the gap.
    enum Field : std::int32_t {
        SESSION = 0,
        PAGE_CONTEXT = 1,
        REFERRER = 2,
        REQUEST_ID = 3,
        RESPONSE_ID = 4,
        VISIT_ID = 5,
        VISITOR = 7
    };
    const std::unique_ptr<correlation::AttachmentVisitor> visitor =
        uemReportProxy_->createAttachmentVisitor(uemWebRequestAttachment);
    // Session text and page context go through the truncating setter, the other texts through the
    // plain one.
    visitor->setTruncatedString(SESSION, sessionState_->reportText());
    // A present but empty referrer header gives no referrer (no fall-back).
    std::string referrer;
    // Tells an empty header from a missing one, which the text alone cannot do.
    bool referrerHeaderPresent = false;
    // Returning false ends the walk, so the first header of that name counts.
    request_->forEachRequestHeader(request_->getRefererHeaderName(), [&](const std::string& value) {
        referrer = value;
        referrerHeaderPresent = true;
        return false;
    });
    // The other headers are read where they are: a copy is a block a request.
    const std::string* referrerText = &referrer;
    // The plain Referer header is consulted only when the request's own referrer header is
    // missing. If that header is there but empty, referrerText stays on the empty text and no
    // REFERRER field is written, even if Referer holds a value.
    if (!referrerHeaderPresent) {
        const std::string* fallback = request_->findRequestHeader("Referer");
        if (fallback != nullptr) referrerText = fallback;
    }
    if (!referrerText->empty()) visitor->setString(REFERRER, *referrerText);
    const std::string* pageContext = request_->findRequestHeader(request_->getPageContextHeaderName());
    if (pageContext != nullptr && !pageContext->empty()) visitor->setTruncatedString(PAGE_CONTEXT, *pageContext);
    std::string visitId;
    if (request_->getPageContextSuffix(visitId) && !visitId.empty()) visitor->setString(VISIT_ID, visitId);
    // The cookies are parsed on demand, so this has to come before getRequestCookies is read.
    request_->ensureCookiesParsed();
    if (request_->getRequestCookies().contains(visitorCookie)) {
        visitor->setString(VISITOR, request_->getRequestCookies().getValue(visitorCookie));
    }
    // A beacon or an excluded visit is not a page view the browser reports.
    if (specialRequest_ == nullptr && sessionState_->isInjectionAllowed(true)) {
        // The same two numbers that renderHtmlForInjection puts into the tag as request and
        // response id, so the trace node and the page carry matching ids.
        visitor->setInt(REQUEST_ID, requestHash_);
        visitor->setInt(RESPONSE_ID, randomId_);
    }
}

// Tells the components behind this one which application was chosen. An application that itself
// came from the header is left alone, so the incoming value is passed on as it is.
void UemSensor::addApplicationRequestHeader() {
    KESTROVA_ASSERT_TEXT(uemApplication_.get() != nullptr, "uemApplication.get() != NULL");
    if (suppressesHeaderModification() || uemApplication_->detection.reason == AppDetectionInfo::APPLICATION_HEADER) {
        return;
    }
    KESTROVA_ASSERT_TEXT(config_ != nullptr, "config != NULL");
    // In vemor mode the type goes in front: type 3 with id "shop" gives "1;3;shop" before
    // encoding, otherwise just "shop". The encoding covers the whole value, separators included.
    const std::string value = config_->vemorMode.get()
                                  ? technology::ws::urlEncode("1;" + std::to_string(uemApplication_->type) + ";" +
                                                              uemApplication_->applicationId)
                                  : technology::ws::urlEncode(uemApplication_->applicationId);
    request_->setRequestHeader(applicationHeader, value);
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s setting new corvaLine application header to '%s'",
                      request_->toString().c_str(), value.c_str());
}

// Decides the session for the request and may withdraw the injection that decideInjection granted.
// It belongs after configure and before completeRequestStart, which reports the session state and
// writes it to the request, and before the response filters, which follow injectionBehavior_.
// Server id and overload prevention are settled before the application state is decided.
void UemSensor::handleSession(std::int32_t serverId) {
    if (!uemActive_.getBool()) return;
    if (!hasSessionState()) return;
    KESTROVA_ASSERT_TEXT(healthChecker_ != nullptr, "healthChecker != NULL");
    if (!isSessionHandlingApplicable()) return;
    KESTROVA_ASSERT_TEXT(agentContext_ != nullptr, "agentContext != NULL");
    sessionState_->setServerId(serverId);
    sessionState_->decideOverloadPrevention(*agentContext_, *uemApplication_->webConfiguration);
    // For an ordinary page this is false only when the application injects despite the percentage;
    // a special request always gets true. The same value goes to decideAppState and
    // isInjectionAllowed, so both judge by one rule.
    const bool forced =
        specialRequest_ != nullptr || !uemApplication_->webConfiguration->alwaysInjectDespitePercentage.get();
    sessionState_->decideAppState(*uemApplication_, *config_, *agentContext_, forced);
    // A null name means the session state has nothing to report, and the status set by earlier
    // steps stays.
    if (sessionState_->getStatusName() != nullptr) healthChecker_->setStatus(sessionState_->getStatusName());
    if (!sessionState_->isInjectionAllowed(forced)) {
        disableInjection();
        // Blocks the server side too, but only when the percentage was the cause and the
        // application wants that. The new reason replaces one set in configure.
        if (uemApplication_->webConfiguration->injectionPercentageBlocksServerSide.get() &&
            sessionState_->isExcludedByPercentage()) {
            pathBlockedReason_ = "OK_BUT_PERCENTAGE";
        }
    }
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s UEM session state: %s", request_->toString().c_str(),
                      sessionState_->getStateText().c_str());
}

// The application's switch and the OPTIONS method rule before a special request is asked for its
// own answer. Both handleSession and updateRequestHeaders depend on this, so a session that is not
// decided is not written to the request either.
bool UemSensor::isSessionHandlingApplicable() {
    KESTROVA_ASSERT_TEXT(uemApplication_.get() != nullptr, "uemApplication.get() != NULL");
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    if (!uemApplication_->webConfiguration->rumEnabled.get()) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s UEM disabled for app => no session handling",
                          request_->toString().c_str());
        return false;
    }
    // Browsers send OPTIONS as a preflight without cookies, so there is no session to continue.
    if (request_->getMethod() == "OPTIONS") return false;
    if (specialRequest_ != nullptr) return specialRequest_->isSessionHandlingApplicable();
    return uemActive_.getBool();
}

// Goes from the broad switches to the URL rules, and each obstacle sets the health status that
// explains it. injectionBehavior_ is assigned near the end only; the early returns that do not
// call disableInjection rely on it still holding its starting value.
void UemSensor::decideInjection() {
    if (!hasSessionState()) return;
    KESTROVA_ASSERT_TEXT(healthChecker_ != nullptr, "healthChecker != NULL");
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    const auto& application = *uemApplication_->webConfiguration;
    // The user agent is tested first because configure also turns uemActive_ off for it; the other
    // way round it would be reported as a sensor setting.
    if (userAgentDisablesRum()) {
        setHealthStatus("OK_BUT_USER_AGENT_PREVENTING_INJECTION");
    } else if (!uemActive_.getBool()) {
        setHealthStatus("CAPTURING_OFF_SENSOR_CONF");
    } else if (!application.rumEnabled.get()) {
        setHealthStatus("CAPTURING_OFF_APP_CONF");
    }
    if (!isUemEnabled()) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s UEM is disabled => no injection", request_->toString().c_str());
        disableInjection();
        return;
    }
    // Without an agent configuration there would be nothing to build the tag from.
    if (application.getJsAgentConfigurationSize() <= 0) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s Disabling injection due to missing js agent configuration",
                          request_->toString().c_str());
        disableInjection();
        setHealthStatus("JS_AGENT_MISSING");
        return;
    }
    if (checkInjectionPreventingHeaders()) return;
    // The suffix is taken from the request's own URL, whereas the injection rules below are
    // matched against the origin URL.
    const util::Url* own = request_->getRequestUrlParts();
    if (own != nullptr && checkInjectionPreventingRequestURISuffixes(own->getPath())) return;
    // The mode stored as "none" appears in log and health status as manual: the page is expected
    // to bring its tag itself, while UEM stays active for it.
    if (application.injectionMode.get() == "none") {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s UEM injection mode is 'manual' => no injection",
                          request_->toString().c_str());
        setHealthStatus("OK_BUT_INJECTION_MANUAL");
        return;
    }
    const std::string& path = originUrl_.getPath();
    const std::string& query = originUrl_.getQuery();
    std::string uri;
    // Room for path, question mark and query in one allocation. Path "/shop" and query "a=1" give
    // "/shop?a=1"; with an empty query the question mark is left out too, so rules see plain
    // "/shop".
    uri.reserve(path.size() + 1 + query.size());
    uri += path;
    if (!query.empty()) uri.append(1, '?').append(query);
    injectionBehavior_ = findInjectionBehavior(application.injectionRules.get(), uri);
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s injection behavior after applying URI-specific settings: %s",
                      request_->toString().c_str(), injectionBehavior_.toString().c_str());
    // Health status only; the behavior itself is kept, since a BLOCK result is still announced in
    // the response headers.
    if (!injectionBehavior_.isInjecting()) setHealthStatus("OK_BUT_URL_RESTRICTION");
    technology::ws::CompressionHandler* compression = request_->getCompressionHandler();
    if (compression != nullptr) compression->markInjected();
}

// Stops at the first configured header that the request carries, withdraws injection and returns
// true. The value does not matter and is fetched for the log.
bool UemSensor::checkInjectionPreventingHeaders() {
    KESTROVA_ASSERT_TEXT(config_ != nullptr, "config != NULL");
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    KESTROVA_ASSERT_TEXT(healthChecker_ != nullptr, "healthChecker != NULL");
    for (const std::string& name : config_->uemSensorConfig.injectionPreventingHeaders.get()) {
        // Kept apart from the value because a header with an empty value counts as present.
        bool present = false;
        std::string value;
        request_->forEachRequestHeader(name.c_str(), [&present, &value](const std::string& found) {
            present = true;
            value = found;
            return false;
        });
        if (!present) continue;
        disableInjection();
        setHealthStatus("INJECTION_PREVENTED_BY_HEADER");
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s Disabling injection due to injection-preventing header %s: %s",
                          request_->toString().c_str(), name.c_str(), value.c_str());
        return true;
    }
    return false;
}

// Takes what follows the last dot of the path, in lower case: "/img/logo.PNG" gives "png". In
// "/v1.2/page" it is "2/page", which equals no ordinary suffix. Returning true ends
// decideInjection before any rule is applied.
bool UemSensor::checkInjectionPreventingRequestURISuffixes(const std::string& path) {
    KESTROVA_ASSERT_TEXT(config_ != nullptr, "config != NULL");
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    KESTROVA_ASSERT_TEXT(healthChecker_ != nullptr, "healthChecker != NULL");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = path.substr(dot + 1);
    // Only the path's side is lowered, so configured suffixes match if written in lower case and
    // without the dot.
    for (char& c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // A path ending in a dot or with a one-letter extension is never taken for a non-HTML
    // resource, whatever is configured.
    if (extension.size() < 2) return false;
    for (const std::string& suffix : config_->uemSensorConfig.injectionPreventingRequestURISuffixes.get()) {
        if (suffix != extension) continue;
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s path appears to point to a non-HTML resource => no injection",
                          request_->toString().c_str());
        setHealthStatus("NO_HTML");
        return true;
    }
    return false;
}

// Needs both the sensor's and the application's switch; uemActive_ alone says nothing about the
// application.
bool UemSensor::isUemEnabled() const {
    KESTROVA_ASSERT_TEXT(uemApplication_.get() != nullptr, "uemApplication.get() != NULL");
    return uemActive_.getBool() && uemApplication_->webConfiguration->rumEnabled.get();
}

// With the health check enabled every ordinary request counts as injecting, whatever the behavior
// says. The response then still runs through the filters, with a NoopInjector at their end if no
// tag is due.
bool UemSensor::isInjecting() const {
    if (healthChecker_ != nullptr && healthChecker_->isEnabled() && specialRequest_ == nullptr) return true;
    return uemActive_.getBool() && injectionBehavior_.isInjecting();
}

// Goes back to a default behavior, which injects nothing. It takes away the tag, not necessarily
// the filters: isInjecting() can stay true because of the health check.
void UemSensor::disableInjection() { injectionBehavior_ = InjectionBehavior(); }

// The attachment does not depend on injection, so it is written before the test that may end the
// method.
void UemSensor::completeRequestStart(bool suppressAttachment, bool pathBlocked) {
    if (uemActive_.getBool()) maybeWriteUemAttachment(suppressAttachment, pathBlocked);
    if (!isInjecting()) return;
    updateRequestHeaders();
}

// Leaves special requests alone, as they are answered by the agent. The session state is written
// under the same condition that let handleSession decide it.
void UemSensor::updateRequestHeaders() {
    if (!uemActive_.getBool()) return;
    if (!hasSessionState() || !isUemEnabled() || specialRequest_ != nullptr) return;
    KESTROVA_ASSERT_TEXT(uemApplication_.get() != nullptr, "uemApplication.get() != NULL");
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    if (isSessionHandlingApplicable()) sessionState_->writeToRequest();
    const std::string& suffix = uemApplication_->webConfiguration->etagSuffix.get();
    // The counterpart of modifyEntityTags: since response tags are marked with the suffix, the
    // conditional headers a browser sends back have to be rewritten as well. Only the outermost
    // request of a chain does this.
    if (isInjecting() && !suffix.empty() && request_->getParentRequestContext() == nullptr) {
        ETagModifier(*request_, suffix).rewriteConditionalRequestHeaders();
    }
}

// The name follows the mode, and it is used both for marking a response and for looking for an
// existing mark.
const char* UemSensor::getJSAgentResponseHeaderName2() const {
    KESTROVA_ASSERT_TEXT(config_ != nullptr, "config != NULL");
    return config_->vemorMode.get() ? "X-vemor-JS-Agent" : "X-corvaLine-JS-Agent";
}

// Callers give "true" for an injected tag and "block" where a rule forbids one.
// checkResponseHeaders looks for the headers and not their value, so another agent of this kind
// that sees the response later keeps out in both cases.
void UemSensor::setInjectionResponseHeaders(const char* value) {
    request_->setResponseHeader(injectionHeader, value);
    request_->setResponseHeader(getJSAgentResponseHeaderName2(), value);
}

// A non-null text is written and the number ignored; with a null text the number is written.
// Without a proxy or an active visitor the field is silently dropped.
void UemSensor::writeHealthCheckField(std::int32_t field, std::int32_t number, const std::string* text) {
    if (uemReportProxy_ == nullptr) return;
    std::unique_ptr<correlation::AttachmentVisitor> visitor = uemReportProxy_->createAttachmentVisitor(87);
    if (visitor == nullptr || !visitor->isActive()) return;
    if (text != nullptr) {
        visitor->setString(field, *text);
    } else {
        visitor->setInt(field, number);
    }
}

// Writes the cookie domain once per sensor. The flag is set whether or not the field could be
// written, so there is no second attempt.
void UemSensor::startHealthCheckAttachment() {
    if (healthCheckAttachmentStarted_) return;
    writeHealthCheckField(2, 0, &cookieDomain_);
    healthCheckAttachmentStarted_ = true;
}

// Marks the response's entity tags as belonging to a page with the agent in it, so caches and
// browsers do not confuse it with the plain page. The outermost request of the chain decides, both
// on whether it injects and on how its ETag has to be treated.
void UemSensor::modifyEntityTags() {
    const std::string& suffix = uemApplication_->webConfiguration->etagSuffix.get();
    technology::ws::RequestContext* top = request_;
    while (top->getParentRequestContext() != nullptr) top = top->getParentRequestContext();
    if (!top->isInjecting() || suffix.empty()) return;
    if (!top->needsETagAdaptation()) {
        ETagModifier(*request_, suffix).modifyResponseHeaders();
        return;
    }
    // Read before the modifier runs, which replaces the header.
    std::string original;
    const bool hadETag = top->getResponseHeader("ETag", original);
    const std::string created = ETagModifier(*request_, suffix).modifyResponseHeadersForQuirks();
    std::string marked;
    // Puts the original ETag back and moves the marked and the created one into headers of their
    // own. A response that had no ETag, or an empty one, keeps what the modifier left.
    if (hadETag && !original.empty() && top->getResponseHeader("ETag", marked)) {
        top->setResponseHeader("ETag", original);
        top->setResponseHeader("X-corvaline-etag-quirks", marked);
        top->setResponseHeader("X-corvaline-created-etag-quirks", created);
    }
}

// Works in a fixed order: basic filters, compression state of the request chain, the injection
// decision, entity tags, response headers and encoding, and the injector last. True means the
// response is to be filtered for injection. False does not mean an untouched chain, since the
// compression may need filters without a tag.
bool UemSensor::updateResponseHeadersAndSetupFilters() {
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    KESTROVA_ASSERT_TEXT(uemApplication_.get() != nullptr, "uemApplication.get() != NULL");
    KESTROVA_ASSERT_TEXT(healthChecker_ != nullptr, "healthChecker != NULL");
    // Puts in the basic fragments only; the injector waits until the response headers have been
    // judged.
    prepareFilters(false);
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s injection behavior: %s", request_->toString().c_str(),
                      injectionBehavior_.toString().c_str());
    if (uemApplication_->webConfiguration->healthCheckEnabled.get()) startHealthCheckAttachment();
    // The compression state of a chain of requests: the earliest one decides.
    technology::ws::CompressionHandler* chainCompression = request_->getCompressionHandler();
    // Set when the agent has interfered with the compression of this request or an earlier one.
    // The body then has to pass the gzip wrapper even if no tag goes in, which is why the refusals
    // below still call prepareFilters(true).
    bool bodyNeeded = chainCompression != nullptr && chainCompression->isAcceptEncodingRemoved();
    for (technology::ws::RequestContext* earlier = request_->getParentRequestContext(); earlier != nullptr;
         earlier = earlier->getParentRequestContext()) {
        const technology::ws::CompressionHandler* other = earlier->getCompressionHandler();
        if (other == nullptr) continue;
        if (!bodyNeeded && !other->getCompressType().empty()) bodyNeeded = true;
        if (chainCompression != nullptr) chainCompression->updateFrom(*other);
    }
    if (!isInjecting()) {
        // Announces an injection that a rule forbids; other reasons for not injecting leave the
        // headers unset.
        if (injectionBehavior_.getKind() == InjectionBehavior::BLOCK) setInjectionResponseHeaders("block");
        if (bodyNeeded) prepareFilters(true);
        return false;
    }
    modifyEntityTags();
    if (healthChecker_->isFinal()) return false;
    // Has to come before the injection headers are set below, because it takes those headers for
    // the mark of another agent.
    if (!checkResponseHeaders()) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s Disabling injection because of unsuitable response headers",
                          request_->toString().c_str());
        disableInjection();
        if (bodyNeeded) prepareFilters(true);
        return false;
    }
    // A body in a coding the agent cannot inflate passes untouched, headers included.
    const technology::ws::CompressionHandler* compression = initializeCompression();
    // A null handler means there is no compression to deal with, and injection goes on.
    if (compression != nullptr && !compression->isInjectable()) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s response is encoded (%s) => no injection",
                          request_->toString().c_str(), compression->getContentEncoding().c_str());
        disableInjection();
        setHealthStatus("INVALID_ENCODING");
        return false;
    }
    prepareFilters(true);
    setInjectionResponseHeaders("true");
    return isInjecting();
}

// Gives the parsed header, or null when there is none. A result is kept in contentType_ for the
// rest of the request; a missing header is not remembered and is looked up again at the next call.
const technology::ws::ContentTypeInfo* UemSensor::getResponseContentType() {
    if (contentType_ != nullptr) return contentType_.get();
    // The header's text in a buffer of the thread, reused by every request.
    static thread_local std::string value;
    if (!request_->getResponseHeader("Content-Type", value)) return nullptr;
    // A server answers most pages with one content type: the last one parsed
    // on this thread is kept with its result, which the requests share.
    struct LastParsed {
        std::string value;
        std::shared_ptr<const technology::ws::ContentTypeInfo> info;
    };
    static thread_local LastParsed last;
    // The null test covers the first request of a thread, where an empty header value would
    // otherwise equal the empty initial text.
    if (last.info == nullptr || last.value != value) {
        // Dropped before parsing, and the text stored after it. If parsing throws, the pair is
        // left without a result and the next request parses again, so an old result is never
        // matched to a new text.
        last.info.reset();
        last.info =
            std::make_shared<const technology::ws::ContentTypeInfo>(technology::ws::detectHtmlContentType(value));
        last.value = value;
    }
    // Shares ownership, so the result survives when another request on this thread replaces the
    // kept one.
    contentType_ = last.info;
    return contentType_.get();
}

// Lets a response through only if it is HTML in a supported charset, carries no mark of another
// agent and has no policy that shuts out scripts. The first failing test sets the health status
// and ends the check.
bool UemSensor::checkResponseHeaders() {
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    KESTROVA_ASSERT_TEXT(healthChecker_ != nullptr, "healthChecker != NULL");
    const technology::ws::ContentTypeInfo* type = getResponseContentType();
    if (type == nullptr) {
        setHealthStatus("NO_CONTENT_TYPE");
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s could not get content-type header",
                          request_->toString().c_str());
        return false;
    }
    if (!type->isHtml) {
        setHealthStatus("INVALID_MIME_TYPE");
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s not filtering stream of content-type '%s'",
                          request_->toString().c_str(), type->contentType.c_str());
        return false;
    }
    if (!type->hasSupportedCharset) {
        setHealthStatus("INVALID_ENCODING");
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s not filtering stream with content-encoding '%s'",
                          request_->toString().c_str(), type->charset.c_str());
        return false;
    }
    // Both names are tried, and a header with an empty value counts as a mark as well.
    for (const char* header : {injectionHeader, getJSAgentResponseHeaderName2()}) {
        std::string value;
        if (!request_->getResponseHeader(header, value)) continue;
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                          "%s another agent has already taken care of the JavaScript agent injection: %s",
                          request_->toString().c_str(), value.c_str());
        setHealthStatus("ALREADY_INJECTED_HEADER_FOUND");
        return false;
    }
    // Every policy of the page holds (several headers, or several policies
    // in one separated by commas): one that gives scripts no source would
    // refuse the tag in the browser.
    bool forbidden = false;
    // For "default-src 'self', script-src 'none'" the first policy permits scripts and the second
    // does not, so the page is refused. It would pass if both were read as one policy separated by
    // commas.
    request_->forEachResponseHeader("Content-Security-Policy", [&forbidden](const std::string& value) {
        std::string_view policies(value);
        while (!forbidden) {
            const size_t comma = policies.find(',');
            // Without a comma the length is npos, and substr takes the whole rest as the last
            // policy.
            forbidden = policyForbidsScripts(policies.substr(0, comma));
            if (comma == std::string_view::npos) break;
            policies.remove_prefix(comma + 1);
        }
        // Ends the walk through the headers once one policy has forbidden scripts.
        return !forbidden;
    });
    if (forbidden) {
        setHealthStatus("INJECTION_PREVENTED_BY_HEADER");
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                          "%s not injecting: the page's Content-Security-Policy allows no script",
                          request_->toString().c_str());
        return false;
    }
    return true;
}

// For the injectors that take a string of their own; the automatic one has the tag rendered into a
// recycled buffer instead.
std::string UemSensor::getHtmlForInjection() {
    std::string html;
    renderHtmlForInjection(html);
    return html;
}

// Gathers the tag's fields from the application, the sensor configuration and the request. It
// needs the cookie domain and application from configure. The debug agent is used if either the
// cookie or the session state's decision asks for it.
void UemSensor::renderHtmlForInjection(std::string& html) {
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    KESTROVA_ASSERT_TEXT(config_ != nullptr, "config != NULL");
    KESTROVA_ASSERT_TEXT(uemApplication_.get() != nullptr, "uemApplication.get() != NULL");
    const auto& application = *uemApplication_->webConfiguration;
    const auto& sensorConfig = config_->uemSensorConfig;
    // Points into the session state and is null without one; each use below tests for that.
    const UemDebugDecision* debugging = sessionState_.has_value() ? &sessionState_->getDebugDecision() : nullptr;
    const bool debug = useDebugAgent_ || (debugging != nullptr && debugging->useDebugJsAgent);
    const std::string prefix = request_->getContextRoot();
    const JsAgentStore store(log_, sensorConfig);
    // Kept by the thread, every field set for each tag: the room of its
    // texts serves every request's tag.
    static thread_local JsAgentTag tag;
    // Because the tag outlives the request, a field newly added to JsAgentTag has to be assigned
    // here too, or a page would show the value of the request before.
    tag.injectionStrategy = application.injectionStrategy.get();
    // The URI is appended to this text, so the previous request's has to go first.
    tag.agentUrl.clear();
    uem::appendJsAgentUri(tag.agentUrl, application, prefix, debug);
    tag.tagAttributes = &application.tagAttributes.get();
    tag.domain = cookieDomain_;
    application.writeBeaconUrl(tag.reportUrl, prefix, sensorConfig.monitorSignalName.get());
    tag.agentOptions = application.agentOptions.get();
    tag.requestId = requestHash_;
    // The id itself is set in either case; this flag alone says whether the tag may show it.
    tag.hasResponseId = !technology::ws::isDebugCategoryOn(omitResponseIdCategory);
    tag.responseId = randomId_;
    // An empty agent takes both the setting and a request for which debugging is allowed, so the
    // setting alone does not affect ordinary visitors.
    tag.emptyAgent =
        debugging != nullptr && debugging->allowed && sensorConfig.uemDebugSettings.get().isDebugSendEmptyJsAgent();
    tag.jsAgentVersion = application.jsAgentVersion.get();
    tag.featureHash = application.featureHash.get();
    tag.initFeatureHash = application.initFeatureHash.get();
    tag.debugAgent = debug;
    tag.store = &store;
    tag.prependJsAgentCore = application.prependJsAgentCore.get();
    tag.render(html);
    // The borrowed ones point nowhere once the tag is made.
    tag.tagAttributes = nullptr;
    tag.store = nullptr;
}

// May be called twice for a response: first for the basic fragments, then with the injector, which
// injectorInChain_ admits once. For a chunked, compressed page the order is sliding and lookahead
// fragment, rechunking, gzip wrapper with a fragment behind each, charset wrapper, injector. Data
// passes the outer framing first, so the order cannot be changed.
void UemSensor::prepareFilters(bool withInjector) {
    using namespace technology::ws::filter;
    KESTROVA_ASSERT_TEXT(filterChain_ != nullptr, "filterChain != NULL");
    // A chain that already has a filter is taken as prepared, which makes the second call skip
    // this.
    if (filterChain_->getFirst() == nullptr) {
        filterChain_->append(std::make_unique<WrappingFilter>(std::make_unique<SlidingFragment>()));
        filterChain_->append(std::make_unique<WrappingFilter>(std::make_unique<LookaheadFragment>()));
    }
    if (!withInjector || injectorInChain_) return;
    KESTROVA_ASSERT_TEXT(healthChecker_ != nullptr, "healthChecker != NULL");
    std::unique_ptr<DataStreamFilter> injector;
    switch (injectionBehavior_.getKind()) {
        case InjectionBehavior::AUTO: {
            // In a buffer kept from response to response: the injector gives it back.
            std::string tag = TextStock::take();
            // The tag is fixed from here on; later changes to session state or cookie domain no
            // longer reach it.
            renderHtmlForInjection(tag);
            injector = std::make_unique<AutoHtmlInjector>(log_, std::move(tag), healthChecker_->isEnabled(),
                                                          autoInjectionThreshold);
            break;
        }
        case InjectionBehavior::BEFORE:
            injector = std::make_unique<BeforeHtmlInjector>(injectionBehavior_.getText(), getHtmlForInjection());
            break;
        case InjectionBehavior::AFTER:
            injector = std::make_unique<AfterHtmlInjector>(injectionBehavior_.getText(), getHtmlForInjection());
            break;
        // Reached when filters are needed but no tag is, for compression or for the health check.
        // The chain still ends in an injector, one that adds nothing.
        default:
            injector = std::make_unique<NoopInjector>();
            break;
    }
    // Not set for the NoopInjector, so that onLastFragment reports a failure only where a tag was
    // expected.
    if (injectionBehavior_.isInjecting()) healthChecker_->setInjectorCreated(true);
    // A context that leaves the chunked framing in the body gets it parsed
    // and rebuilt around the filters behind.
    std::string transferEncoding;
    // Comes before the gzip wrapper because chunks enclose the compressed bytes; inflating first
    // would run into the chunk sizes.
    if (!request_->handlesChunkedEncoding() && request_->getResponseHeader("Transfer-Encoding", transferEncoding) &&
        strcasecmp(transferEncoding.c_str(), "chunked") == 0) {
        filterChain_->append(std::make_unique<WrappingFilter>(std::make_unique<RechunkDataFragment>(log_)));
        filterChain_->append(std::make_unique<WrappingFilter>(std::make_unique<LookaheadFragment>()));
    }
    // A gzip or deflate body is decompressed for the filters behind and
    // leaves as the handler decided.
    const technology::ws::CompressionHandler* compression = initializeCompression();
    // One compressed side is enough: a plain body that is to leave compressed needs the wrapper
    // just as a compressed one does.
    if (compression != nullptr && compression->isInjectable() &&
        (compression->isCompressedInput() || compression->isCompressedOutput())) {
        const util::Url* url = request_->getRequestUrlParts();
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s creating Gzip filter wrapper for request to %s",
                          request_->toString().c_str(), url != nullptr ? url->getPath().c_str() : "");
        filterChain_->append(std::make_unique<GzipFilterWrapper>(
            log_, compression->useGzip(), compression->isCompressedInput(), compression->isCompressedOutput(),
            url != nullptr ? *url : util::Url(), compression->getGzipTroubleshooter()));
        if (injectionBehavior_.getKind() == InjectionBehavior::BEFORE) {
            filterChain_->append(std::make_unique<WrappingFilter>(std::make_unique<SlidingFragment>()));
        } else {
            filterChain_->append(std::make_unique<WrappingFilter>(std::make_unique<LookaheadFragment>()));
        }
    }
    // Stands behind the gzip wrapper because it needs the plain text bytes. Type or charset can be
    // missing here when the filters are built for compression alone, after checkResponseHeaders
    // has refused the page; the charset wrapper is then left out.
    const technology::ws::ContentTypeInfo* type = getResponseContentType();
    if (type != nullptr && type->hasSupportedCharset) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s found supported encoding: %s", request_->toString().c_str(),
                          type->charset.c_str());
        filterChain_->append(std::make_unique<Utf16FilterWrapper>(log_, type->isUtf16));
    }
    // The injector has to be the last one appended, since it works on what the filters in front of
    // it have unpacked and decoded.
    filterChain_->append(std::move(injector));
    injectorInChain_ = true;
}

// Called both for the encoding test and while the filters are built, whichever comes first. The
// isInitialized test keeps the response headers from being adapted twice. Returns null if the
// request has no compression handler.
technology::ws::CompressionHandler* UemSensor::initializeCompression() {
    technology::ws::CompressionHandler* compression = request_->getCompressionHandler();
    if (compression == nullptr || compression->isInitialized()) return compression;
    compression->initialize(compressInjectedResponse_);
    compression->adaptResponseHeaders();
    return compression;
}

// Serves ordinary responses and, through handleSpecialWebRequest, special ones. The session state
// is tested first: a passive sensor has none and so returns before isUemEnabled asserts on the
// application.
void UemSensor::updateResponseCookies() {
    if (!hasSessionState()) return;
    if (!isUemEnabled()) return;
    const auto& application = *uemApplication_->webConfiguration;
    // A cookie set over https is marked secure even when the application does not ask for it.
    const bool secure = application.secureStateCookie.get() || originUrl_.getScheme() == "https";
    sessionState_->writeResponseCookies(cookieDomain_, secure, application.suppressStateCookie.get());
}

// Reports to the health check whether the tag got into the body, as 1 or 0. A failure reason
// follows only if a real injector was in the chain and found no place: utf32Failure for a UTF-32
// body, notInjectedFailure otherwise.
void UemSensor::onLastFragment(bool injected, bool utf32) {
    if (uemApplication_.get() == nullptr) {
        KESTROVA_THROW(util::IllegalArgumentException, "uemApplication.get() != NULL");
    }
    if (!uemApplication_->webConfiguration->healthCheckEnabled.get()) return;
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s UEM health check: isInjected=%d", request_->toString().c_str(),
                      injected ? 1 : 0);
    writeHealthCheckField(0, injected ? 1 : 0, nullptr);
    if (healthChecker_ != nullptr && healthChecker_->isInjectorCreated() && !injected) {
        injectionFailureReason_ = utf32 ? utf32Failure : notInjectedFailure;
        writeHealthCheckField(1, injectionFailureReason_, nullptr);
    }
}

// The reason is remembered even when the application's health check is off; only the report
// depends on it. Unlike onLastFragment it first makes sure that the cookie domain has been
// written.
void UemSensor::setInjectionFailureReason(std::int32_t reason) {
    KESTROVA_ASSERT_TEXT(uemApplication_.get() != nullptr, "uemApplication.get() != NULL");
    injectionFailureReason_ = reason;
    if (!uemApplication_->webConfiguration->healthCheckEnabled.get()) return;
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    startHealthCheckAttachment();
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s UEM health check: injectionFailureReason=%d",
                      request_->toString().c_str(), reason);
    writeHealthCheckField(1, reason, nullptr);
}

// Copies the special request's wishes into the sensor's own type, so callers need not know the
// special request. An ordinary request gets the default values.
UemSensor::BodyRequirements UemSensor::getBodyRequirements() {
    BodyRequirements requirements;
    if (specialRequest_ == nullptr) return requirements;
    const SpecialRequest::BodyRequirements body = specialRequest_->getBodyRequirements();
    requirements.isSpecialRequest = body.isSpecialRequest;
    requirements.postBodyNeeded = body.postBodyNeeded;
    requirements.maxPostBodySize = body.maxPostBodySize;
    return requirements;
}

// Returns false for an ordinary request, which is then served as usual. True means the answer has
// been given here, even if setting the body failed; that is only logged.
bool UemSensor::handleSpecialWebRequest() {
    if (specialRequest_ == nullptr) return false;
    KESTROVA_ASSERT_TEXT(request_ != nullptr, "request != NULL");
    // The bracket closes however the answer ends.
    struct SpecialResponseBracket {
        technology::ws::RequestContext* request;
        bool open;
        // As a destructor this runs on an exception from processRequest too. It closes only what
        // beginSpecialResponse reported as opened.
        ~SpecialResponseBracket() {
            if (open) request->endSpecialResponse();
        }
    } bracket{request_, request_->beginSpecialResponse()};
    // The cookies are response headers and therefore have to be in place before the body is set.
    if (specialRequest_->needsSessionUpdate()) updateResponseCookies();
    const SpecialResponse response = specialRequest_->processRequest();
    static_cast<void>(request_->setResponseStatus(response.status));
    if (!request_->setResponseBody(response.body)) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s setting response body failed", request_->toString().c_str());
    }
    // Goes onto the request and not the response, and only after the answer has been made.
    if (!suppressesHeaderModification()) request_->setRequestHeader("X-vemor-Disposition", "1");
    return true;
}

}  // namespace uem

/*
 * Delivers the JavaScript agent with cache headers suited to how its code was found. parseRequest
 * fills a JsAgentRequest from the URL, either for a bootstrap agent or for a file name with
 * feature hash and version; the constructor takes a copy, which later steps amend. processRequest
 * settles the answers that need no code, then decides on gzip and leaves the rest to
 * answerWithCode. All of them end in reply, which counts them by status. For a bootstrap agent,
 * getApplicationConfiguration has to run before setApplicationConfiguration, which overwrites the
 * name it looks up.
 */
#include "uem/AgentSpecialRequest.h"

#include <apr_time.h>
#include <strings.h>

#include <cctype>
#include <charconv>
#include <limits>

#include "technology/ws/AgentContext.h"
#include "technology/ws/ConditionalLog.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/AppSelector.h"
#include "uem/UemApplication.h"
#include "uem/UrlParameters.h"
#include "util/StringPredicates.h"
#include "util/Url.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;

const int disableCorsCategory = 27;
// A constant, not the date of a file. It gives clients something to send back as
// If-Modified-Since, which processRequest answers with 304 without comparing dates.
const char fixedLastModified[] = "Wed, 03 Mar 2010 07:01:40 GMT";
// Lifetimes in seconds. The max-age texts passed to setCacheHeaders repeat these numbers, so a
// change has to be made in both places.
const std::int64_t oneYear = 31536000;
const std::int64_t oneWeek = 604800;
const std::int64_t oneHour = 3600;

// Reply statuses in counter order.
const std::int32_t countedStatuses[] = {200, 204, 304, 400, 500};

// An optional sign, then only digits; false otherwise or out of range.
template <typename Number>
bool parseSigned(const std::string& text, Number& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars accepts a leading minus but no plus, so the plus is skipped by hand. The second
    // test then rejects "+-5", which would otherwise be read as -5.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') return false;
    }
    if (begin == end) return false;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    // Both conditions are needed: ec catches text without a number and values out of range, while
    // ptr catches trailing characters, as in "12a".
    return result.ec == std::errc() && result.ptr == end;
}

// Empty, malformed and out-of-range text all become 0, so the caller cannot tell them from a real
// 0.
std::int32_t int32OrZero(const std::string& text) {
    std::int32_t value = 0;
    return parseSigned(text, value) ? value : 0;
}

bool containsGzip(const std::string& value) {
    static const char gzip[] = "gzip";
    // Finds the word in any letter case and at any position. Writing the bound as at + 4 avoids
    // the wraparound that size() - 4 would have for values shorter than four characters.
    for (std::size_t at = 0; at + 4 <= value.size(); ++at) {
        if (strncasecmp(value.c_str() + at, gzip, 4) == 0) return true;
    }
    return false;
}

// Matches <prefix>[<digits>]_<rest> ending in ".js"; the code are the digits.
bool matchFileName(const std::string& path, const std::string& prefix, std::string& code, std::string& rest) {
    // An empty prefix would be found at position 0 of every path, so it has to be refused here.
    if (prefix.empty() || !util::endsWith(path, ".js")) return false;
    // The prefix may stand anywhere, since directories come before the file name; only its first
    // occurrence is tried.
    const std::size_t found = path.find(prefix);
    if (found == std::string::npos) return false;
    std::size_t at = found + prefix.size();
    const std::size_t digits = at;
    while (at < path.size() && std::isdigit(static_cast<unsigned char>(path[at])) != 0) ++at;
    if (at >= path.size() || path[at] != '_') return false;
    // With the prefix "agent", "/js/agent12_ABC_1000.js" gives the code "12" and the rest
    // "ABC_1000.js". Without digits the code is empty, which still counts as a match.
    code = path.substr(digits, at - digits);
    rest = path.substr(at + 1);
    return true;
}

}  // namespace

bool parseJsAgentVersion(const std::string& text, std::int64_t& version) { return parseSigned(text, version); }

AgentSpecialRequest::AgentSpecialRequest(technology::ws::AgentContext* agentContext,
                                         technology::ws::RequestContext& request,
                                         const technology::ws::config::WebserverConfiguration& config,
                                         const JsAgentRequest& jsAgentRequest, bool debuggingAllowed,
                                         bool healthCheckEnabled)
    : SpecialRequest(request),
      agentContext_(agentContext),
      config_(config),
      jsAgentRequest_(jsAgentRequest),
      debuggingAllowed_(debuggingAllowed),
      healthCheckEnabled_(healthCheckEnabled) {}

// Bootstrap URIs are tried before file names. When neither fits, the result is false and out is
// unchanged.
bool AgentSpecialRequest::parseRequest(const util::Url& url, JsAgentRequest& out,
                                       const technology::ws::config::UemSensorConfig& config) {
    const std::string& path = url.getPath();
    // The test for an empty URI is needed because find would report an empty text in every path.
    const bool bootstrap =
        !config.jsAgentBootstrapUri.get().empty() && path.find(config.jsAgentBootstrapUri.get()) != std::string::npos;
    // Looked at only when the plain bootstrap URI did not match, so the plain one wins if both
    // occur in the path.
    const bool debugBootstrap = !bootstrap && !config.jsAgentDebugBootstrapUri.get().empty() &&
                                path.find(config.jsAgentDebugBootstrapUri.get()) != std::string::npos;
    if (bootstrap || debugBootstrap) {
        out.bootstrap = true;
        if (debugBootstrap) out.debug = true;
        const std::optional<std::string> application = UrlParameters::parse(url.getQuery()).find("app");
        // Without an app parameter applicationId is left alone; with an empty one it becomes the
        // default application's name for the configured mode.
        if (application) {
            out.applicationId = !application->empty()          ? *application
                                : config.vemorModeForUem.get() ? "RUM Default Application"
                                                               : "Default Application";
        }
        return true;
    }
    std::string code;
    std::string rest;
    if (!matchFileName(path, technology::ws::config::getJsAgentFileName(config), code, rest)) {
        // The debug name is tried second, so a path that fits both names is served as the normal
        // agent.
        if (!matchFileName(path, technology::ws::config::getDebugJsAgentFileName(config), code, rest)) return false;
        out.debug = true;
    }
    const std::size_t underscore = rest.find('_');
    // The rest "ABC_1000.js" gives the hash "ABC" and the version "1000". Without an underscore
    // neither field is set. The ".js" is sure to be found, as matchFileName accepts only paths
    // that end in it.
    if (underscore != std::string::npos) {
        out.featureHash = rest.substr(0, underscore);
        const std::size_t suffix = rest.find(".js", underscore + 1);
        out.version = rest.substr(underscore + 1, suffix - underscore - 1);
    }
    if (!code.empty()) {
        // Major, minor and revision from the code; a one-digit code has minor 0.
        const std::int64_t major = int32OrZero(code.substr(0, 1));
        // For a one-digit code position 1 equals the length, which substr allows: it returns an
        // empty text, and that becomes 0.
        const std::int64_t minor = int32OrZero(code.substr(1, 1));
        // The length test is required: substr(2) on a one-digit code would throw.
        const std::int64_t revision = int32OrZero(code.size() > 2 ? code.substr(2) : std::string());
        const std::int64_t build = int32OrZero(out.version);
        // Each factor of 10000 leaves four decimal digits for the next part. The code "10215" with
        // version "1000" means 1, 0, 215 and 1000, which gives 1000002151000. The result is plain
        // digits, so parseJsAgentVersion accepts it later.
        out.version = std::to_string(((major * 10000 + minor) * 10000 + revision) * 10000 + build);
    }
    return true;
}

void AgentSpecialRequest::setApplicationConfiguration(const UemApplication* application) {
    SpecialRequest::setApplicationConfiguration(application);
    // From here on applicationId holds the id of the application found, no longer the text from
    // the URL. Requests for agent files keep theirs.
    if (jsAgentRequest_.bootstrap && application != nullptr) jsAgentRequest_.applicationId = application->applicationId;
}

std::unique_ptr<UemApplication> AgentSpecialRequest::getApplicationConfiguration() {
    // Only bootstrap requests name an application; for the others null is returned.
    if (!jsAgentRequest_.bootstrap || jsAgentRequest_.applicationId.empty()) return nullptr;
    return findApplicationNamedByRequest(agentContext_ != nullptr ? agentContext_->getLog() : nullptr, config_,
                                         jsAgentRequest_.applicationId);
}

SpecialResponse AgentSpecialRequest::reply(std::int32_t status, std::string body) {
    if (agentContext_ != nullptr) {
        std::atomic<std::int32_t>* counters = agentContext_->getJsAgentCounters();
        // The position in countedStatuses is the counter's index, so 304 raises counter 2 and an
        // unlisted status raises none. AgentReportSpecialRequest counts beacons at index 5 of the
        // same counters, so a sixth status here would share that slot.
        for (std::size_t i = 0; i < sizeof(countedStatuses) / sizeof(countedStatuses[0]); ++i) {
            if (countedStatuses[i] == status && counters != nullptr) counters[i].fetch_add(1);
        }
    }
    SpecialResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

void AgentSpecialRequest::setCacheHeaders(bool withLastModified, std::int64_t lifetimeSeconds,
                                          const char* cacheControl) {
    char expires[APR_RFC822_DATE_LEN];
    // APR times are in microseconds, hence the conversion from seconds. If the date cannot be
    // formatted, Expires is left out and Cache-Control alone sets the lifetime.
    if (apr_rfc822_date(expires, apr_time_now() + apr_time_from_sec(lifetimeSeconds)) == APR_SUCCESS) {
        request_.setResponseHeader("Expires", expires);
    }
    request_.setResponseHeader("Cache-Control", cacheControl);
    if (withLastModified) request_.setResponseHeader("Last-Modified", fixedLastModified);
}

void AgentSpecialRequest::warn(const char* text) {
    technology::ws::ConditionalLog* log = agentContext_ != nullptr ? agentContext_->getLog() : nullptr;
    if (log != nullptr && log->isEnabled(util::Log::LOG_WARNING)) log->log(util::Log::LOG_WARNING, text);
}

SpecialResponse AgentSpecialRequest::processRequest() {
    technology::ws::ConditionalLog* log = agentContext_ != nullptr ? agentContext_->getLog() : nullptr;
    const technology::ws::config::UemSensorConfig& uemConfig = config_.uemSensorConfig;
    // Set before the first return, so that error answers and 304 carry it too.
    if (!technology::ws::isDebugCategoryOn(disableCorsCategory)) {
        request_.setResponseHeader("Access-Control-Allow-Origin", "*");
    }
    // The setting takes effect only where debugging is allowed. The answer is marked no-cache so
    // that clients ask again and get the real agent once the setting is off.
    const bool empty = debuggingAllowed_ && uemConfig.uemDebugSettings.get().isDebugSendEmptyJsAgent();
    KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "send empty JS agent: %s", empty ? "yes" : "no");
    if (empty) {
        request_.setResponseHeader("Cache-Control", "no-cache");
        return reply(204, std::string());
    }
    bool conditional = false;
    // The header's presence is enough; its date is not read. This comes before the store is built,
    // so a 304 is given even when no agent is installed.
    request_.forEachRequestHeader("If-Modified-Since", [&conditional](const std::string&) {
        conditional = true;
        return false;
    });
    if (conditional) {
        // Agent files never change under their name: any copy is current.
        setCacheHeaders(false, oneYear, "public, max-age=31536000");
        return reply(304, std::string());
    }
    const JsAgentStore store(log, uemConfig);
    if (!store.hasAnyVersion()) {
        warn("AgentSpecialRequest::processRequest: No JS agents available.");
        return reply(500, std::string());
    }
    if (healthCheckEnabled_) request_.setResponseHeader("Vary", "Accept-Encoding");
    std::string acceptEncoding;
    // Debug agents are sent uncompressed. The gzip flag has to be set before answerWithCode, which
    // hands the request to the store to pick the code.
    if (!jsAgentRequest_.debug && uemConfig.sendJavaScriptAgentCompressed.get() &&
        request_.getRequestHeader("Accept-Encoding", acceptEncoding) && containsGzip(acceptEncoding)) {
        jsAgentRequest_.gzip = true;
        request_.setResponseHeader("Content-Encoding", "gzip");
        // Caches must not hand the compressed file to a client that did not ask for it.
        request_.setResponseHeader("Vary", "Accept-Encoding");
    }
    return answerWithCode(store);
}

SpecialResponse AgentSpecialRequest::answerWithCode(const JsAgentStore& store) {
    technology::ws::ConditionalLog* log = agentContext_ != nullptr ? agentContext_->getLog() : nullptr;
    const UemApplication* application = getApplication();
    // Falls back to the default application's settings when no application is set or it has no web
    // configuration, so the code below can use web without a null check.
    const technology::ws::config::UemApplicationConfiguration& web =
        application != nullptr && application->webConfiguration != nullptr ? *application->webConfiguration
                                                                           : config_.getDefaultUemApplication();
    std::string body;
    if (jsAgentRequest_.bootstrap) {
        body = store.getBootstrapAgent(web, request_.getContextRoot(), jsAgentRequest_);
        // An empty text is how a bootstrap agent that cannot be had shows up here; it is answered
        // with 400 and no cache headers.
        if (body.empty()) {
            warn("AgentSpecialRequest::processRequest: Bootstrap agent is unavailable");
            return reply(400, std::string());
        }
        setCacheHeaders(true, oneWeek, "public, max-age=604800");
    } else {
        std::int64_t version = 0;
        // An empty version fails here as well, so a file name without a version part is answered
        // with 400 unless parseRequest built the version from a code.
        if (!parseJsAgentVersion(jsAgentRequest_.version, version)) {
            if (log != nullptr && log->isEnabled(util::Log::LOG_WARNING)) {
                log->logf(util::Log::LOG_WARNING,
                          "AgentSpecialRequest::processRequest: Requested JS agent version %s could not be parsed. "
                          "Returning status 400.",
                          jsAgentRequest_.version.c_str());
            }
            return reply(400, std::string());
        }
        if (store.hasVersion(version)) {
            body = *store.getAgentFor(version, jsAgentRequest_, web.prependJsAgentCore.get());
            if (body.empty() && jsAgentRequest_.featureHash.empty()) {
                warn(
                    "AgentSpecialRequest::processRequest: Cannot create JS agent because of empty feature hash. "
                    "Returning status 400.");
                return reply(400, std::string());
            }
            setCacheHeaders(true, oneYear, "public, max-age=31536000");
        } else {
            KESTROVA_WS_DEBUG(log, DebugCategory::RUM,
                              "AgentSpecialRequest::processRequest: Requested JS agent version %ld unavailable. "
                              "Using fallback.",
                              static_cast<long>(version));
            // The application's configured version replaces the requested one, while the feature
            // hash and the other parts of the request stay the same.
            body = *store.getAgentFor(web.jsAgentVersion.get(), jsAgentRequest_, web.prependJsAgentCore.get());
            if (body.empty()) {
                KESTROVA_WS_DEBUG(log, DebugCategory::RUM,
                                  "AgentSpecialRequest::processRequest: Fallback agent with version %ld was "
                                  "unavailable. Available versions are: %s",
                                  static_cast<long>(web.jsAgentVersion.get()), store.listVersions().c_str());
                return reply(500, std::string());
            }
            // The name asked for does not match the code sent, so the copy may live for an hour
            // only. Last-Modified is left out on purpose: a client holding a date would send
            // If-Modified-Since and get a 304 that extends the fallback by a year.
            setCacheHeaders(false, oneHour, "public, max-age=3600");
        }
    }
    // Reached only with code to send; the error replies above return without a content type.
    request_.setResponseHeader("Content-Type", "text/javascript; charset=utf-8");
    return reply(200, std::move(body));
}

}  // namespace uem

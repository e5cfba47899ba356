/*
 * Holds the steps that browser beacon handlers share: checking and reflecting the origin, limiting
 * the body, throttling the oversize warning, filling the reply's configuration and choosing a
 * server id. The functions keep no state of their own; what lasts between requests, the throttles
 * and the random generator, is reached through the agent context. Handlers call them one by one,
 * and only addBeaconConfiguration writes to the reply.
 */
#include "uem/BrowserBeacon.h"

#include <cctype>
#include <vector>

#include "agent/ServerIdSelection.h"
#include "technology/ws/AgentContext.h"
#include "technology/ws/ConditionalLog.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/BeaconResponse.h"
#include "uem/JsAgentConfigString.h"
#include "uem/TextHelpers.h"
#include "uem/UemApplication.h"
#include "util/LogThrottle.h"
#include "util/RandomGenerator.h"
#include "util/Url.h"

namespace uem {

namespace {

// The agent context's throttle for oversized beacon payloads.
constexpr std::size_t oversizedThrottle = 0;

// The cast is needed because isalnum is undefined for negative char values, which bytes above 127
// can be. Characters such as '@', '/' and '%' end the host and so make the origin fail.
bool isHostCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-'; }

// The configuration text of the reply, without its leading vertical bar.
std::string configurationText(technology::ws::RequestContext& request,
                              const technology::ws::config::UemApplicationConfiguration& application,
                              const technology::ws::config::WebserverConfiguration& configuration, bool debugAgent) {
    const util::Url* url = request.getRequestUrlParts();
    // Without a parsed URL the host is empty, and the cookie domain is worked out from that.
    const std::string host = url != nullptr ? url->getHostWithoutPort() : std::string();
    const std::string prefix = request.getContextRoot();
    std::string text;
    JsAgentConfigString::appendReportSettings(
        text, application.getBeaconUrl(prefix, configuration.uemSensorConfig.monitorSignalName.get()),
        application.agentOptions.get(),
        getCookieDomain(application, configuration.uemSensorConfig.toplevelDomains, host));
    JsAgentConfigString::appendAgentUri(text, getJsAgentUri(application, prefix, debugAgent));
    return JsAgentConfigString::finish(text);
}

}  // namespace

bool isWellFormedOrigin(const std::string& origin) {
    std::size_t at;
    if (origin.compare(0, 7, "http://") == 0) {
        at = 7;
    } else if (origin.compare(0, 8, "https://") == 0) {
        at = 8;
    } else {
        return false;
    }
    const std::size_t hostStart = at;
    if (at < origin.size() && origin[at] == '[') {
        ++at;
        while (at < origin.size() &&
               (std::isxdigit(static_cast<unsigned char>(origin[at])) != 0 || origin[at] == ':' || origin[at] == '.')) {
            ++at;
        }
        if (at >= origin.size() || origin[at] != ']' || at == hostStart + 1) return false;
        ++at;
    } else {
        while (at < origin.size() && isHostCharacter(origin[at])) ++at;
        if (at == hostStart) return false;
    }
    if (at == origin.size()) return true;
    if (origin[at] != ':') return false;
    // Steps over the colon first, so portStart marks the first digit.
    const std::size_t portStart = ++at;
    while (at < origin.size() && std::isdigit(static_cast<unsigned char>(origin[at])) != 0) ++at;
    return at == origin.size() && at > portStart && at - portStart <= 5;
}

void allowBeaconOrigin(technology::ws::RequestContext& request) {
    std::string origin;
    if (!request.getRequestHeader("Origin", origin)) return;
    // Reflected only in its plain form, and never with credentials.
    if (isWellFormedOrigin(origin)) {
        request.setResponseHeader("Access-Control-Allow-Origin", origin);
        // The answer now differs by origin; without this header a cache could hand one origin's
        // answer to another.
        request.setResponseHeader("Vary", "Origin");
    } else {
        KESTROVA_WS_DEBUG(&request.getDebugLog(), technology::ws::DebugCategory::RUM,
                          "%s not reflecting a malformed Origin header", request.toString().c_str());
    }
}

// A missing web configuration counts like a missing application. A configured 2000 is used as it
// is, while 0 or -1 gives 153600.
std::int64_t maxBeaconSize(const UemApplication* application) {
    const std::int64_t configured = application != nullptr && application->webConfiguration != nullptr
                                        ? application->webConfiguration->uemBeaconMaxSize.get()
                                        : 0;
    return configured > 0 ? configured : DEFAULT_MAX_BEACON_SIZE;
}

const char* admitOversizedBeaconNote(technology::ws::AgentContext& agentContext) {
    util::LogThrottle* throttles = agentContext.getLogThrottles();
    // tryAcquire changes the shared throttle, so call this once per oversized payload and only
    // when a warning is to follow.
    if (throttles == nullptr || !throttles[oversizedThrottle].tryAcquire()) return nullptr;
    return throttles[oversizedThrottle].getSuppressionNote();
}

void addBeaconConfiguration(BeaconResponse& reply, technology::ws::RequestContext& request,
                            const UemApplication& application,
                            const technology::ws::config::WebserverConfiguration& configuration, bool debugAgent) {
    // Requires the application's web configuration to be present; unlike maxBeaconSize, this does
    // not check for null.
    const auto& web = *application.webConfiguration;
    reply.addProperty("name", configuration.uemSensorConfig.jsAgentUrl.get());
    reply.addProperty("config", configurationText(request, web, configuration, debugAgent));
    reply.addProperty("featureHash", web.featureHash.get());
    // The property is sent with an empty value, so it appears in the reply as "|version=".
    reply.addProperty("version", std::string());
    reply.addProperty("buildNumber", std::to_string(web.jsAgentVersion.get()));
    reply.addProperty("lastModification", std::to_string(configuration.uemSensorConfig.uemConfigurationRevision.get()));
}

std::int32_t selectBeaconServerId(technology::ws::AgentContext& agentContext,
                                  const technology::ws::config::WebserverConfiguration& configuration,
                                  std::int32_t hint) {
    const std::vector<std::int32_t>& ids = configuration.serverIds.get();
    agent::serverid::RandomState random;
    // Fills the whole random state with fresh bytes on each call, so no state is carried from one
    // selection to the next.
    agentContext.getRandomGenerator().nextBytes(&random, sizeof random);
    return agent::serverid::select(ids.data(), ids.size(), random, hint);
}

std::string requestUserAgent(technology::ws::RequestContext& request) {
    std::string userAgent;
    static_cast<void>(request.getRequestHeader("User-Agent", userAgent));
    return userAgent;
}

}  // namespace uem

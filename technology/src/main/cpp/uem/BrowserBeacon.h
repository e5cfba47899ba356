// What the browser agent's beacon requests (the report beacon and the beacon
// NG) share: the cross-origin answer, the beacon size limit, the hourly note
// on oversized payloads, the configuration properties of the reply and the
// server id of the signal. Free functions on the request's thread; the agent
// context's throttle is shared by all requests.
#pragma once

#include <cstdint>
#include <string>

#include "technology/ws/AgentContext.h"

namespace technology::ws {
class RequestContext;
}

namespace uem {

class BeaconResponse;
struct UemApplication;

// The content type UEM of the routing header.
constexpr std::int32_t UEM_CONTENT_TYPE = 60;
// The beacon limit of an application configured with 0 or less.
constexpr std::int64_t DEFAULT_MAX_BEACON_SIZE = 153600;

// Whether a request's "Origin" may be reflected: http or https,
// "://", a host of letters, digits, '.', '-' (or a bracketed IPv6 address)
// and an optional port, nothing else ("null" and user info are refused).
bool isWellFormedOrigin(const std::string& origin);

// Reflects the request's "Origin" as "Access-Control-Allow-Origin" with
// "Vary: Origin" when it is well formed; a malformed one gets a debug line.
void allowBeaconOrigin(technology::ws::RequestContext& request);

// The application's beacon limit ("uemBeaconMaxSize");
// DEFAULT_MAX_BEACON_SIZE when it is 0 or less or there is no application.
std::int64_t maxBeaconSize(const UemApplication* application);

// The suppression note when the agent context's hourly throttle for
// oversized beacon payloads admits a message now; null otherwise.
const char* admitOversizedBeaconNote(technology::ws::AgentContext& agentContext);

// Adds the reply's configuration properties: name, config, featureHash,
// version, buildNumber and lastModification.
void addBeaconConfiguration(BeaconResponse& reply, technology::ws::RequestContext& request,
                            const UemApplication& application,
                            const technology::ws::config::WebserverConfiguration& configuration, bool debugAgent);

// The server the signal goes to: one of the configured ids, chosen with the
// beacon's hint.
std::int32_t selectBeaconServerId(technology::ws::AgentContext& agentContext,
                                  const technology::ws::config::WebserverConfiguration& configuration,
                                  std::int32_t hint);

// The request's "User-Agent", empty when absent.
std::string requestUserAgent(technology::ws::RequestContext& request);

}  // namespace uem

/*
 * Builds one web application's monitoring settings and answers two questions that take more than a
 * single attribute: whether a client address is refused injection, and where the browser agent
 * sends its beacons. The constructor sets the defaults and registers the members with the
 * collection, and setInjectionMode changes three related attributes in one call. Both questions
 * only read attributes. Beacon URLs are assembled by joinUrlPath, which getBeaconUrl reaches
 * through writeBeaconUrl.
 */
#include "technology/ws/config/UemApplicationConfiguration.h"

#include <initializer_list>

#include "util/String.h"
#include "util/StringPredicates.h"

namespace technology {
namespace ws {
namespace config {

// ipWhitelist starts as true because the list of ranges starts empty: isClientIpBlocked then
// returns false for every address, whereas false would refuse them all.
UemApplicationConfiguration::UemApplicationConfiguration()
    : ipWhitelist(true),
      browserBlockMode(true),
      injectionMode("auto"),
      captureServerSide(true),
      prependJsAgentCore(true),
      injectionPercentage(uem::Percentage(allVisits)),
      visitThrottle(uem::MultiThrottle(allVisits)),
      uemBeaconMaxSize(defaultBeaconMaxSize) {
    // Registration order is the encoding, so it has to match the member order in the header. The
    // reserved entries hold their places for the same reason: without them each later value would
    // be read from the wrong position.
    for (AttributeBase* attribute : std::initializer_list<AttributeBase*>{&jsAgentVersion,
                                                                          &ipRestrictions,
                                                                          &ipWhitelist,
                                                                          &browserBlockMode,
                                                                          &browserMatchers,
                                                                          &agentLocation,
                                                                          &debugAgentLocation,
                                                                          &jsAgentFilename,
                                                                          &jsAgentFilenameDebug,
                                                                          &agentOptions,
                                                                          &domain,
                                                                          &etagSuffix,
                                                                          &name,
                                                                          &cookieAppId,
                                                                          &respectDoNotTrack,
                                                                          &injectionPercentageBlocksServerSide,
                                                                          &alwaysInjectDespitePercentage,
                                                                          &featureHash,
                                                                          &initFeatureHash,
                                                                          &reserved20,
                                                                          &reserved21,
                                                                          &reserved22,
                                                                          &injectionStrategy,
                                                                          &injectionMode,
                                                                          &injectionRules,
                                                                          &captureServerSide,
                                                                          &rumEnabled,
                                                                          &healthCheckEnabled,
                                                                          &beaconPath,
                                                                          &applicationMEId,
                                                                          &tagAttributes,
                                                                          &secureStateCookie,
                                                                          &sendEmptyJavaScriptAgent,
                                                                          &suppressStateCookie,
                                                                          &prependJsAgentCore,
                                                                          &injectionPercentage,
                                                                          &visitThrottle,
                                                                          &uemBeaconMaxSize}) {
        addAttribute(attribute);
    }
}

// Three separate sets, not one atomic step, so this belongs to the building phase, before request
// threads can read the configuration.
void UemApplicationConfiguration::setInjectionMode(const std::string& mode, const uem::InjectionRules& rules,
                                                   bool sendEmptyAgent) {
    injectionMode.set(mode);
    injectionRules.set(rules);
    sendEmptyJavaScriptAgent.set(sendEmptyAgent);
}

bool UemApplicationConfiguration::isClientIpBlocked(const std::string& clientIp) const {
    const bool whitelist = ipWhitelist.get();
    // Most applications restrict no addresses: no text is made for them.
    if (clientIp.empty() || ipRestrictions.get().empty()) return !whitelist;
    // Converted once, ahead of the loop, and not again for each range.
    const util::String address(clientIp.c_str());
    for (const util::IpRange& range : ipRestrictions.get()) {
        if (range.contains(address)) return whitelist;
    }
    return !whitelist;
}

std::string UemApplicationConfiguration::getBeaconUrl(const std::string& base, const std::string& suffix) const {
    std::string url;
    writeBeaconUrl(url, base, suffix);
    return url;
}

// url must not be the same object as base or suffix, since it is cleared before they are read.
void UemApplicationConfiguration::writeBeaconUrl(std::string& url, const std::string& base,
                                                 const std::string& suffix) const {
    const std::string& path = beaconPath.get();
    // An absolute beacon path is the whole address: base and suffix are both ignored. "//" counts
    // as absolute because it names a host and leaves the scheme to the page.
    if (util::startsWith(path.c_str(), "http://") || util::startsWith(path.c_str(), "https://") ||
        util::startsWith(path.c_str(), "//")) {
        url = path;
        return;
    }
    url.clear();
    // With no beacon path, base "/app/" and suffix "/b" give "/app/" and then "/app/b". An empty
    // suffix still leaves a slash at the end.
    joinUrlPath(url, !path.empty() ? path : base);
    joinUrlPath(url, suffix);
    // joinUrlPath puts a slash in front of the first part, so a relative beacon path has to lose
    // it again: "rb" with suffix "b" becomes "/rb/b" and then "rb/b". A base without a leading
    // slash keeps the added one.
    if (!path.empty() && path[0] != '/' && !url.empty() && url[0] == '/') url.erase(0, 1);
}

// part must be a different string from url, which may grow before part is read.
void joinUrlPath(std::string& url, const std::string& part) {
    if (url.empty() || url.back() != '/') url += '/';
    if (!part.empty() && part[0] == '/') {
        // Drops just one slash, so a part "//b" joined to "/a" gives "/a//b".
        url.append(part, 1, std::string::npos);
    } else {
        url += part;
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology

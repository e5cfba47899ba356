/*
 * Picks a request's application from the first source that yields one: the application header,
 * then the session's mobile state, then the URL. Each source gets an AppSelector primed with its
 * own detection reason, and the selector does the lookup in the configuration. A header that is
 * absent or malformed yields null, which lets the next source decide; the last two sources end the
 * search with an application. The remaining code reports the outcome to the debug log.
 */
#include "uem/ApplicationSelection.h"

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/UrlEncoding.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/AppSelector.h"
#include "uem/SessionStateFields.h"
#include "uem/UemSessionState.h"
#include "util/Url.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;

const char applicationHeader[] = "X-corvaLine-Application";

// Leaves host, port and detection header at their defaults, so choices by header or mobile state
// carry none of the caller's detection data.
AppDetectionInfo detectionFor(std::int32_t reason) {
    AppDetectionInfo detection;
    detection.reason = reason;
    return detection;
}

}  // namespace

// Accepts two forms: a bare application id, or "1;type;name" with exactly two semicolons.
std::unique_ptr<UemApplication> selectApplicationFromHeader(
    technology::ws::ConditionalLog* log, technology::ws::RequestContext& request,
    const technology::ws::config::WebserverConfiguration& config) {
    std::string value;
    // Kept apart from the value because a header can be present but empty; that one is still
    // looked up, as an empty id.
    bool present = false;
    request.forEachRequestHeader(applicationHeader, [&present, &value](const std::string& found) {
        present = true;
        value = found;
        return false;
    });
    if (!present) return nullptr;
    // Decoded before it is split, so an encoded semicolon, "%3B", separates fields too.
    const std::string decoded = technology::ws::urlDecode(value);
    AppSelector selector(log, config, detectionFor(AppDetectionInfo::APPLICATION_HEADER));
    const std::size_t first = decoded.find(';');
    if (first == std::string::npos) return selector.findByApplicationId(decoded);
    const std::size_t second = decoded.find(';', first + 1);
    // The first field must be exactly "1", so "10;2;Shop" is refused. A third semicolon is refused
    // as well, which means a name cannot contain one.
    if (decoded.compare(0, first, "1") != 0 || second == std::string::npos ||
        decoded.find(';', second + 1) != std::string::npos) {
        KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "WARNING: could not handle qV application header('%s'): ignoring it",
                          decoded.c_str());
        return nullptr;
    }
    // For "1;2;Shop" the semicolons are at 1 and 3, which gives the type text "2" and the name
    // "Shop".
    const std::string typeText = decoded.substr(first + 1, second - first - 1);
    const std::string name = decoded.substr(second + 1);
    std::int32_t type = 0;
    if (!readInt32(typeText, type)) {
        KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "Could not parse application type from parameter ('%s')",
                          typeText.c_str());
        return nullptr;
    }
    KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "%s app detection: qV application header found, using application '%s'",
                      request.toString().c_str(), name.c_str());
    // Any readable type other than MOBILE is looked up as a web application.
    return type == UemApplication::MOBILE ? selector.findMobileApplication(name) : selector.findByApplicationId(name);
}

std::unique_ptr<UemApplication> selectUemApplication(technology::ws::ConditionalLog* log,
                                                     technology::ws::RequestContext& request,
                                                     const technology::ws::config::WebserverConfiguration& config,
                                                     util::Url& url, const AppDetectionInfo& detection,
                                                     const UemSessionState* session) {
    // The header outranks both session and URL; null here covers an unusable header as well as a
    // missing one.
    std::unique_ptr<UemApplication> application = selectApplicationFromHeader(log, request, config);
    if (application != nullptr) return application;
    // True only with a non-null log, which the direct log calls below rely on.
    const bool debug = log != nullptr && log->isEnabled(DebugCategory::RUM);
    if (session != nullptr && session->hasMobileAdkState()) {
        AppSelector selector(log, config, detectionFor(AppDetectionInfo::MOBILE_ADK_COOKIE));
        // findMobileApplication does not return null, so a session with mobile state settles the
        // choice and the URL is not examined.
        application = selector.findMobileApplication(session->getState().mobileAppName);
        KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "%s app detection: found a matching mobile application: %s/%s",
                          request.toString().c_str(), application->applicationId.c_str(),
                          application->cookieAppId.c_str());
        return application;
    }
    const auto& uem = config.uemSensorConfig;
    if (debug) {
        log->logf(DebugCategory::RUM,
                  "%s app detection: looking for a matching app config (out of %lu, auto-detection %s) for url %s",
                  request.toString().c_str(), static_cast<unsigned long>(uem.uemApplications.get().size()),
                  uem.createPerHostname.get() ? "enabled" : "disabled", url.toString().c_str());
    }
    // The caller's detection is used on this path alone; selectByUrl may change the reason in the
    // selector's copy.
    AppSelector selector(log, config, detection);
    application = selector.selectByUrl(url);
    if (!debug) return application;
    const std::string requestText = request.toString();
    // Reads the reason from the application, since the detection argument still holds what the
    // caller passed in.
    switch (application->detection.reason) {
        case AppDetectionInfo::FROM_HOST:
            // A host match is either a configured application or one just created for an unknown
            // host; isNew tells them apart.
            if (application->isNew) {
                log->logf(DebugCategory::RUM, "%s app detection: auto-detected a new app by host:port",
                          requestText.c_str());
            } else {
                log->logf(DebugCategory::RUM, "%s app detection: auto-detected hostname '%s' matched",
                          requestText.c_str(), application->applicationId.c_str());
            }
            break;
        case AppDetectionInfo::URL_PATTERN:
            log->logf(DebugCategory::RUM, "%s app detection: explicitly configured URL pattern '%s' matched",
                      requestText.c_str(), application->detection.matchedPattern.getPattern().c_str());
            break;
        // Also reached when selectByUrl returned early and left a caller's reason that has no case
        // here.
        default:
            log->logf(DebugCategory::RUM, "%s app detection: no suitable app config found", requestText.c_str());
            break;
    }
    return application;
}

}  // namespace uem

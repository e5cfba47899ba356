/*
 * Turns a URL, an application id, a request key or a mobile name into a UemApplication that points
 * into the configuration. The lookups end in configuredApplication, either with positions found in
 * the configuration or, through defaultApplication, with npos for both. The selector's detection_
 * is the shared state: it is copied into the application while that is built, so a reason has to
 * be set before the build. A name without a configuration can still yield an application of its
 * own, built on the default configurations and marked with markNew.
 */
#include "uem/AppSelector.h"

#include <functional>

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/StringPredicates.h"
#include "util/Url.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;

// Reads the type and both configuration pointers, so these must be set first. The cookie id comes
// from the web configuration even for a mobile application.
void useIds(UemApplication& application) {
    application.applicationId = application.type == UemApplication::MOBILE ? application.mobileConfiguration->name.get()
                                                                           : application.webConfiguration->name.get();
    application.cookieAppId = application.webConfiguration->cookieAppId.get();
}

}  // namespace

// Strips at most one suffix, by text and without regard to the scheme: "shop:443" gives "shop",
// while "shop:8080" stays whole because its last three characters are "080".
std::string hostWithoutDefaultPort(const util::Url& url) {
    std::string host = url.getHost();
    if (util::endsWith(host, ":80")) {
        host.resize(host.size() - 3);
    } else if (util::endsWith(host, ":443")) {
        host.resize(host.size() - 4);
    }
    return host;
}

// "my_app" becomes "my__app"; the reserved size is a lower bound, since underscores lengthen the
// result.
std::string cookieAppIdOf(const std::string& applicationId) {
    std::string id;
    id.reserve(applicationId.size());
    for (char c : applicationId) {
        id += c;
        if (c == '_') id += '_';
    }
    return id;
}

AppSelector::AppSelector(technology::ws::ConditionalLog* log,
                         const technology::ws::config::WebserverConfiguration& config,
                         const AppDetectionInfo& detection)
    : log_(log), config_(config), detection_(detection) {}

std::unique_ptr<UemApplication> AppSelector::defaultApplication(std::int32_t type) {
    std::unique_ptr<UemApplication> application = configuredApplication(type, std::string::npos, std::string::npos);
    // Has to follow the build, because configuredApplication clears the flag.
    application->isDefault = true;
    return application;
}

// The two positions are independent: a configured web application can be paired with the default
// mobile configuration, and the other way round.
std::unique_ptr<UemApplication> AppSelector::configuredApplication(std::int32_t type, std::size_t webPosition,
                                                                   std::size_t mobilePosition) {
    const auto& uem = config_.uemSensorConfig;
    auto application = std::make_unique<UemApplication>();
    application->type = type;
    if (webPosition == std::string::npos) {
        application->webConfiguration = &config_.getDefaultUemApplication();
        application->webConfigurationIndex = config_.getDefaultUemApplicationIndex();
    } else {
        application->webConfiguration = &uem.getUemApplication(webPosition);
        application->webConfigurationIndex = webPosition;
    }
    if (mobilePosition == std::string::npos) {
        application->mobileConfiguration = &config_.getDefaultMobileApplication();
        application->mobileConfigurationIndex = config_.getDefaultMobileApplicationIndex();
    } else {
        application->mobileConfiguration = &uem.getMobileApplication(mobilePosition);
        application->mobileConfigurationIndex = mobilePosition;
    }
    application->detection = detection_;
    application->isDefault = false;
    // Comes after the type and both pointers are filled in, as it reads the ids through them.
    useIds(*application);
    return application;
}

std::unique_ptr<UemApplication> AppSelector::selectByUrl(util::Url& url) {
    const auto& uem = config_.uemSensorConfig;
    const std::string& text = url.toString();
    // With per-host creation off and nothing to choose from, the detection keeps the reason given
    // to the constructor.
    if (!uem.createPerHostname.get() && (uem.uemApplications.get().empty() || text.empty()))
        return defaultApplication(1);
    // The first matching rule ends the search, even when no configuration carries its application
    // id: findByApplicationId then falls back and the reason stays URL_PATTERN.
    for (const auto& rule : uem.applicationDetectionRules.get()) {
        if (!rule.pattern.matches(text)) continue;
        detection_.reason = AppDetectionInfo::URL_PATTERN;
        detection_.matchedPattern = rule.pattern;
        return findByApplicationId(rule.applicationId);
    }
    std::string host;
    int port = 0;
    static_cast<void>(url.parseWithDefaults(host, port));
    // For port 80 or 443 the key is the parsed host, otherwise the host field as written, so
    // "shop:8080" is looked up with its port.
    const std::string key = port == 80 || port == 443 ? host : url.getHost();
    // No rule matched, so a pattern that came in with the caller's detection must not reach the
    // application.
    detection_.matchedPattern = util::UrlPattern();
    const std::size_t position = uem.findUemApplication(key);
    if (position != std::string::npos) {
        detection_.reason = AppDetectionInfo::FROM_HOST;
        // The mobile partner is sought under the web configuration's own name; npos selects the
        // default mobile configuration.
        return configuredApplication(UemApplication::WEB, position,
                                     uem.findMobileApplication(uem.getUemApplication(position).name.get()));
    }
    if (uem.createPerHostname.get()) {
        // Set before defaultApplication, which copies detection_ into the result.
        detection_.reason = AppDetectionInfo::FROM_HOST;
        std::unique_ptr<UemApplication> application = defaultApplication(1);
        const std::string name = hostWithoutDefaultPort(url);
        application->markNew(name, name);
        return application;
    }
    detection_.reason = AppDetectionInfo::NOTHING_MATCHED;
    return defaultApplication(1);
}

std::unique_ptr<UemApplication> AppSelector::findByApplicationId(const std::string& id) {
    return findByIdentifier(id,
                            [this](const std::string& key) { return config_.uemSensorConfig.findUemApplication(key); });
}

// Compares the keys in configuration order, so the first of several equal ones wins; npos sends
// findByIdentifier to its fallback.
std::unique_ptr<UemApplication> AppSelector::findByRequestKey(const std::string& key) {
    return findByIdentifier(key, [this](const std::string& wanted) {
        const auto& applications = config_.uemSensorConfig.uemApplications.get();
        for (std::size_t i = 0; i < applications.size(); ++i) {
            if (applications[i]->applicationMEId.get() == wanted) return i;
        }
        return std::string::npos;
    });
}

// Leaves detection_ untouched, so the application carries the reason the caller chose, also when
// the lookup falls back to the default.
std::unique_ptr<UemApplication> AppSelector::findByIdentifier(
    const std::string& id, const std::function<std::size_t(const std::string&)>& positionOf) {
    const auto& uem = config_.uemSensorConfig;
    if (!uem.createPerHostname.get() && (uem.uemApplications.get().empty() || id.empty())) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                          "I should use application '%s' but only have a default config => using it instead",
                          id.c_str());
        return defaultApplication(1);
    }
    const std::size_t position = positionOf(id);
    if (position != std::string::npos) {
        return configuredApplication(UemApplication::WEB, position, uem.findMobileApplication(id));
    }
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                      "I should use application '%s' but no applicable config found => using default config instead",
                      id.c_str());
    std::unique_ptr<UemApplication> application = defaultApplication(1);
    // With per-host creation on, an unknown id gets an application of its own on the default
    // configurations; with it off, the plain default keeps the default configuration's ids.
    if (uem.createPerHostname.get()) application->markNew(id, cookieAppIdOf(id));
    return application;
}

std::unique_ptr<UemApplication> findApplicationNamedByRequest(
    technology::ws::ConditionalLog* log, const technology::ws::config::WebserverConfiguration& config,
    const std::string& key) {
    AppDetectionInfo detection;
    detection.reason = AppDetectionInfo::NAMED_BY_REQUEST;
    // The selector can be a temporary: the application holds its own copy of the detection and
    // points into config, not into the selector.
    return AppSelector(log, config, detection).findByRequestKey(key);
}

// The first matching rule replaces the whole name, and its result is not run through the rules
// again; a name that no rule matches comes back unchanged.
std::string AppSelector::applyMobileNamingRules(const std::string& name) const {
    for (const auto& rule : config_.uemSensorConfig.mobileAppNamingRules.get()) {
        if (rule.pattern.matches(name)) return rule.applicationId;
    }
    return name;
}

std::unique_ptr<UemApplication> AppSelector::findMobileApplication(const std::string& name) {
    const auto& uem = config_.uemSensorConfig;
    const std::string mapped = applyMobileNamingRules(name);
    const std::size_t mobile = uem.findMobileApplication(mapped);
    if (mobile == std::string::npos) {
        KESTROVA_WS_DEBUG(
            log_, DebugCategory::RUM,
            "I should use application '%s' but no applicable config found => using default config instead",
            name.c_str());
        std::unique_ptr<UemApplication> application = defaultApplication(2);
        // Unlike findByIdentifier, this creates the new application without asking
        // createPerHostname, and under the mapped name rather than the one passed in.
        application->markNew(mapped, cookieAppIdOf(mapped));
        return application;
    }
    // The mobile position decides the match; a missing web counterpart gives npos and so the
    // default web configuration, which then supplies the cookie id.
    return configuredApplication(UemApplication::MOBILE, uem.findUemApplication(mapped), mobile);
}

}  // namespace uem

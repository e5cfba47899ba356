#include "uem/ApplicationSelection.h"

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/Url.h"

namespace uem {

namespace {

const technology::ws::config::UemApplicationConfiguration* findApplication(
    const technology::ws::config::WebserverConfiguration& config, const std::string& applicationId,
    std::int32_t& index) {
    const auto& applications = config.uemSensorConfig.uemApplications;
    for (std::size_t i = 0; i < applications.size(); ++i) {
        if (applications[i].name == applicationId) {
            index = static_cast<std::int32_t>(i);
            return &applications[i];
        }
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<UemApplication> selectUemApplication(technology::ws::ConditionalLog* log,
                                                     technology::ws::RequestContext&,
                                                     const technology::ws::config::WebserverConfiguration& config,
                                                     util::Url& url, AppDetectionInfo& detection, UemSessionState*) {
    auto application = std::make_unique<UemApplication>();
    const std::string& text = url.toString();
    for (const auto& rule : config.uemSensorConfig.applicationDetectionRules) {
        if (!rule.pattern.matches(text)) continue;
        std::int32_t index = 0;
        const auto* found = findApplication(config, rule.applicationId, index);
        if (found == nullptr) continue;
        detection.reason = AppDetectionInfo::URL_PATTERN;
        detection.pattern = rule.pattern.getPattern();
        application->webConfiguration = found;
        application->index = index;
        application->isDefault = false;
        break;
    }
    if (application->webConfiguration == nullptr) {
        application->webConfiguration = &config.getDefaultUemApplication();
        application->index = config.getDefaultUemApplicationIndex();
        KESTROVA_WS_DEBUG(log, technology::ws::DebugCategory::RUM, "no application rule matched %s, using the default",
                          text.c_str());
    }
    application->detection = detection;
    application->applicationId = application->webConfiguration->name;
    application->cookieAppId = application->webConfiguration->cookieAppId;
    return application;
}

}  // namespace uem

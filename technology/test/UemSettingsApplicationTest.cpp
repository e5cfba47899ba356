#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/configuration/UemSettings.h"
#include "agent/configuration/UemVolatileSettings.h"
#include "technology/ws/config/UemSettingsApplication.h"
#include "technology/ws/config/WebserverConfiguration.h"

namespace {

using agent::configuration::UemSettings;
using technology::ws::config::applyUemSettings;
using technology::ws::config::UemSettingsSources;
using technology::ws::config::WebserverConfiguration;

UemSettings shopSettings() {
    UemSettings settings;
    settings.revision = 12;
    settings.globalUemConfiguration.jsAgentUrl = "agent";
    settings.globalUemConfiguration.hostDetectionHeaders = {"X-Forwarded-Host"};
    settings.globalUemConfiguration.injectionPreventingHeaders = {"X-No-Agent"};
    UemSettings::ApplicationConfig shop;
    shop.applicationId = "shop";
    shop.enabled = true;
    shop.injectionMode = 2;
    shop.featureHash = "ICA";
    shop.jsAgentVersion = 1234;
    shop.cookieAppId = "shop%20app";
    shop.applicationMEId = "APPLICATION-1";
    UemSettings::ApplicationConfig manual = shop;
    manual.applicationId = "admin";
    manual.injectionMode = 1;
    manual.jsAgentFilename = "own.js";
    manual.applicationMEId = "APPLICATION-2";
    settings.applicationConfigurations = {shop, manual};
    agent::configuration::ServiceDetectionRule rule;
    rule.targetServicePattern = "blog";
    rule.filter.set("/blog", 1, false, 1);
    settings.serviceDetectionConfiguration.detectionRules = {rule};
    return settings;
}

TEST(UemSettingsApplicationTest, EveryNamedApplicationGetsItsSettingsInNameOrder) {
    WebserverConfiguration config;
    UemSettingsSources sources;
    sources.agentActive = true;
    applyUemSettings(config, shopSettings(), sources);
    const auto& uem = config.uemSensorConfig;
    EXPECT_TRUE(uem.uemSensorEnabled);
    EXPECT_EQ(uem.uemConfigurationRevision, 12);
    EXPECT_EQ(config.hostDetectionHeaders, std::vector<std::string>{"X-Forwarded-Host"});
    EXPECT_EQ(uem.injectionPreventingHeaders, std::vector<std::string>{"X-No-Agent"});
    EXPECT_EQ(uem.monitorSignalNames, std::vector<std::string>{"corvaLineMonitor"});
    ASSERT_EQ(uem.uemApplications.size(), 3u);
    const auto& admin = uem.uemApplications[0];
    const auto& blog = uem.uemApplications[1];
    const auto& shop = uem.uemApplications[2];
    EXPECT_EQ(admin.name, "admin");
    EXPECT_EQ(admin.injectionMode, "none");
    EXPECT_EQ(admin.jsAgentFilename, "own.js");
    EXPECT_EQ(blog.name, "blog");
    EXPECT_FALSE(blog.rumEnabled) << "a rule-only id takes the default settings";
    EXPECT_EQ(blog.jsAgentConfigurationSize, 0);
    EXPECT_EQ(shop.injectionMode, "auto");
    EXPECT_TRUE(shop.rumEnabled);
    EXPECT_EQ(shop.cookieAppId, "shop app");
    EXPECT_EQ(shop.jsAgentFilename, "agent_ICA_1234.js");
    EXPECT_GT(shop.jsAgentConfigurationSize, 0);
    ASSERT_EQ(uem.applicationDetectionRules.size(), 1u);
    EXPECT_EQ(uem.applicationDetectionRules[0].applicationId, "blog");
    EXPECT_EQ(uem.defaultUemApplication.name, "");
}

TEST(UemSettingsApplicationTest, InactiveAgentAndClassicModeSwitchTheSensor) {
    WebserverConfiguration config;
    UemSettingsSources sources;
    sources.agentActive = false;
    sources.vemorMode = false;
    applyUemSettings(config, shopSettings(), sources);
    EXPECT_FALSE(config.uemSensorConfig.uemSensorEnabled);
    EXPECT_FALSE(config.vemorMode);
    EXPECT_EQ(config.uemSensorConfig.defaultUemApplication.name, "Default Application");
    EXPECT_EQ(config.uemSensorConfig.defaultUemApplication.cookieAppId, "_default");
}

TEST(UemSettingsApplicationTest, TheServersAdaptiveVisitPercentageOfAnApplicationDecidesItsVisits) {
    auto volatileSettings = std::make_shared<agent::configuration::UemVolatileSettings>();
    // Looked up by the application's entity id, not by its name.
    volatileSettings->parse(R"({"applicationConfigurations":{"APPLICATION-1":{"adaptiveVisitPercentage":25000},
                                                             "admin":{"adaptiveVisitPercentage":10000}}})");
    WebserverConfiguration config;
    UemSettingsSources sources;
    sources.agentActive = true;
    sources.volatileSettings = volatileSettings;
    applyUemSettings(config, shopSettings(), sources);
    const auto& uem = config.uemSensorConfig;
    ASSERT_EQ(uem.uemApplications.size(), 3u);
    EXPECT_EQ(uem.uemApplications[0].adaptiveVisitPercentage.getValue(), 100000);
    EXPECT_EQ(uem.defaultUemApplication.adaptiveVisitPercentage.getValue(), 100000);
    auto& shop = uem.uemApplications[2].adaptiveVisitPercentage;
    EXPECT_EQ(shop.getValue(), 25000);
    // One visit in four passes and stands for four.
    int passed = 0;
    for (int visit = 0; visit < 400; ++visit) {
        const std::pair<bool, std::int32_t> verdict = shop.sampleVisit();
        if (!verdict.first) continue;
        ++passed;
        EXPECT_EQ(verdict.second, 4);
    }
    EXPECT_EQ(passed, 100);

    // Without the server's percentages every application keeps all visits.
    WebserverConfiguration plain;
    sources.volatileSettings.reset();
    applyUemSettings(plain, shopSettings(), sources);
    EXPECT_EQ(plain.uemSensorConfig.uemApplications[2].adaptiveVisitPercentage.getValue(), 100000);
}

}  // namespace

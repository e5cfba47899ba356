#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/configuration/UemSettings.h"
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
    UemSettings::ApplicationConfig manual = shop;
    manual.applicationId = "admin";
    manual.injectionMode = 1;
    manual.jsAgentFilename = "own.js";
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

}  // namespace

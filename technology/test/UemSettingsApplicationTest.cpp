/*
 * Checks how applyUemSettings turns a UemSettings value and its UemSettingsSources into the UEM
 * part of a WebserverConfiguration. The tests share one settings builder and differ in the
 * sources: an active agent, an inactive one in classic mode, and volatile settings with visit
 * percentages. Each call fills a fresh configuration. Applications are then read by index, so
 * their sorted order is part of what is tested.
 */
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

// The applications go in as shop, then admin, so a result in name order cannot come from simply
// keeping the input order.
UemSettings shopSettings() {
    UemSettings settings;
    settings.revision = 12;
    settings.globalUemConfiguration.jsAgentUrl.get() = "agent";
    settings.globalUemConfiguration.hostDetectionHeaders.get() = {"X-Forwarded-Host"};
    settings.globalUemConfiguration.injectionPreventingHeaders.get() = {"X-No-Agent"};
    UemSettings::ApplicationConfig shop;
    shop.applicationId = "shop";
    shop.enabled.get() = true;
    shop.injectionMode.get() = 2;
    shop.featureHash.get() = "ICA";
    shop.jsAgentVersion.get() = 1234;
    shop.cookieAppId.get() = "shop%20app";
    shop.applicationMEId.get() = "APPLICATION-1";
    // A copy of shop: the enabled switch, feature hash, script version and cookie id carry over,
    // and only the fields set below differ.
    UemSettings::ApplicationConfig manual = shop;
    manual.applicationId = "admin";
    manual.injectionMode.get() = 1;
    manual.jsAgentFilename.get() = "own.js";
    manual.applicationMEId.get() = "APPLICATION-2";
    settings.applicationConfigurations = {shop, manual};
    // The rule names an id that no application configuration has, which makes "blog" a third
    // application in the result.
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
    EXPECT_TRUE(uem.uemSensorEnabled.get());
    EXPECT_EQ(uem.uemConfigurationRevision.get(), 12);
    EXPECT_EQ(config.hostDetectionHeaders.get(), std::vector<std::string>{"X-Forwarded-Host"});
    EXPECT_EQ(uem.injectionPreventingHeaders.get(), std::vector<std::string>{"X-No-Agent"});
    EXPECT_EQ(uem.monitorSignalNames.get(), std::vector<std::string>{"corvaLineMonitor"});
    // Two configured applications plus the one known from the rule. This must be an ASSERT because
    // the lines below index up to 2.
    ASSERT_EQ(uem.uemApplications.get().size(), 3u);
    const auto& admin = uem.getUemApplication(0);
    const auto& blog = uem.getUemApplication(1);
    const auto& shop = uem.getUemApplication(2);
    EXPECT_EQ(admin.name.get(), "admin");
    // Injection mode 1 arrives as "none", and shop's mode 2 as "auto".
    EXPECT_EQ(admin.injectionMode.get(), "none");
    EXPECT_EQ(admin.jsAgentFilename.get(), "own.js");
    EXPECT_EQ(blog.name.get(), "blog");
    EXPECT_FALSE(blog.rumEnabled.get()) << "a rule-only id takes the default settings";
    EXPECT_EQ(blog.getJsAgentConfigurationSize(), 0);
    EXPECT_EQ(shop.injectionMode.get(), "auto");
    EXPECT_TRUE(shop.rumEnabled.get());
    // The cookie id is percent-decoded: "shop%20app" becomes "shop app".
    EXPECT_EQ(shop.cookieAppId.get(), "shop app");
    // Without a file name of its own, the application gets agent URL, feature hash and version
    // joined: "agent", "ICA" and 1234. The admin application shows that a configured name wins
    // over this.
    EXPECT_EQ(shop.jsAgentFilename.get(), "agent_ICA_1234.js");
    EXPECT_GT(shop.getJsAgentConfigurationSize(), 0);
    ASSERT_EQ(uem.applicationDetectionRules.get().size(), 1u);
    EXPECT_EQ(uem.applicationDetectionRules.get()[0].applicationId, "blog");
    EXPECT_EQ(uem.defaultUemApplication.name.get(), "");
}

TEST(UemSettingsApplicationTest, InactiveAgentAndClassicModeSwitchTheSensor) {
    WebserverConfiguration config;
    UemSettingsSources sources;
    sources.agentActive = false;
    sources.vemorMode.get() = false;
    applyUemSettings(config, shopSettings(), sources);
    EXPECT_FALSE(config.uemSensorConfig.uemSensorEnabled.get());
    EXPECT_FALSE(config.vemorMode.get());
    // In classic mode the default application gets a fixed name and cookie id; the test above,
    // which leaves the mode alone, expects an empty name.
    EXPECT_EQ(config.uemSensorConfig.defaultUemApplication.name.get(), "Default Application");
    EXPECT_EQ(config.uemSensorConfig.defaultUemApplication.cookieAppId.get(), "_default");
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
    ASSERT_EQ(uem.uemApplications.get().size(), 3u);
    // The admin entry sits under the application's name, while its entity id is APPLICATION-2, so
    // its 10000 is not found and the full 100000 stays.
    EXPECT_EQ(uem.getUemApplication(0).visitThrottle.get().getValue(), 100000);
    EXPECT_EQ(uem.defaultUemApplication.visitThrottle.get().getValue(), 100000);
    auto& shop = uem.getUemApplication(2).visitThrottle.get();
    EXPECT_EQ(shop.getValue(), 25000);
    // One visit in four passes and stands for four.
    int passed = 0;
    // 25000 of 100000 is a quarter, so 100 of the 400 visits pass, each with weight 4. Together
    // they stand for 100 * 4 = 400 visits again.
    for (int visit = 0; visit < 400; ++visit) {
        const std::pair<bool, std::int32_t> verdict = shop.sampleVisit();
        if (!verdict.first) continue;
        ++passed;
        EXPECT_EQ(verdict.second, 4);
    }
    EXPECT_EQ(passed, 100);

    // Without the server's percentages every application keeps all visits.
    WebserverConfiguration plain;
    // The other sources stay as they were. The second configuration is new, so a 25000 left over
    // from the first cannot hide a missing default.
    sources.volatileSettings.reset();
    applyUemSettings(plain, shopSettings(), sources);
    EXPECT_EQ(plain.uemSensorConfig.getUemApplication(2).visitThrottle.get().getValue(), 100000);
}

}  // namespace

#include <gtest/gtest.h>

#include <string>

#include "agent/configuration/MobileRumSettings.h"
#include "agent/configuration/UemVolatileSettings.h"

using namespace agent::configuration;

namespace {

// Every field, so that a mismatch names the field.
void expectSettings(const MobileAppSettings& actual, int sendInterval, int lifecycle, int crash, int error,
                    int crashesPerMinute, bool capture, int visitTimeout, long long beaconMaxSize, int traffic,
                    const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(actual.sendInterval, sendInterval);
    EXPECT_EQ(actual.lifecycleCapturingMode, lifecycle);
    EXPECT_EQ(actual.crashReportCapturingMode, crash);
    EXPECT_EQ(actual.errorReportCapturingMode, error);
    EXPECT_EQ(actual.maxMobileCrashesSentPerMinute, crashesPerMinute);
    EXPECT_EQ(actual.capture, capture);
    EXPECT_EQ(actual.visitTimeout, visitTimeout);
    EXPECT_EQ(actual.mobileBeaconMaxSize, beaconMaxSize);
    EXPECT_EQ(actual.trafficControlPercentage, traffic);
}

}  // namespace

TEST(MobileRumSettingsTest, emptyOrBrokenTextsGiveTheRecordDefaults) {
    for (const char* text : {"{}", "not json", "[1,2]", ""}) {
        MobileRumSettings settings;
        settings.parse(R"({"mobileRUMConfigs":[{"applicationId":"stale"}]})");
        settings.parse(text);
        expectSettings(settings.getDefaultApplicationSettings(), 120, 1, 1, 1, 5, true, 0, 153600, 100, text);
        EXPECT_TRUE(settings.getApplications().empty()) << text;
        EXPECT_TRUE(settings.getNamingRules().empty()) << text;
    }
}

TEST(MobileRumSettingsTest, applicationsFirstEntryWinsAndCaptureModesReadAsOffWhenUnknown) {
    MobileRumSettings settings;
    settings.parse(R"({"mobileRUMConfigs":[
        {"applicationId":"bare"},
        {"applicationId":"full","sendIntervall":60,"lifecycleCapturingMode":"on","crashReportCapturingMode":"ON",
         "errorReportCapturingMode":"on_if_wifi","maxMobileCrashesSentPerMinute":9,"capture":false,
         "visitTimeout":30,"mobileBeaconMaxSize":8589934592,"trafficControlPercentage":50},
        {"applicationId":"full","sendIntervall":1},
        {"applicationId":"odd","lifecycleCapturingMode":"On","crashReportCapturingMode":1},
        "not an object"]})");
    ASSERT_EQ(settings.getApplications().size(), 3u);
    expectSettings(settings.getApplicationSettings("bare"), 120, 0, 0, 0, 5, true, 0, 153600, 100, "bare");
    expectSettings(settings.getApplicationSettings("full"), 60, 1, 1, 2, 9, false, 30, 8589934592LL, 50, "full");
    expectSettings(settings.getApplicationSettings("odd"), 120, 0, 0, 0, 5, true, 0, 153600, 100, "odd");
    expectSettings(settings.getApplicationSettings("missing"), 120, 1, 1, 1, 5, true, 0, 153600, 100, "missing");
}

TEST(MobileRumSettingsTest, defaultApplicationComesFromItsObjectElseFromTheDefaultEntry) {
    MobileRumSettings settings;
    settings.parse(R"({"mobileRUMConfigs":[{"applicationId":"Default Application","sendIntervall":77}]})");
    EXPECT_EQ(settings.getDefaultApplicationSettings().sendInterval, 77);

    settings.parse(R"({"defaultApplication":{"sendIntervall":33},
                       "mobileRUMConfigs":[{"applicationId":"Default Application","sendIntervall":77}]})");
    EXPECT_EQ(settings.getDefaultApplicationSettings().sendInterval, 33);
    EXPECT_EQ(settings.getDefaultApplicationSettings().lifecycleCapturingMode, 0);
    // A lookup of an unknown id gives the record defaults, not the default application.
    EXPECT_EQ(settings.getApplicationSettings("other").sendInterval, 120);
}

TEST(MobileRumSettingsTest, namingRulesKeepOrderAndRulesWithoutMatchType) {
    MobileRumSettings settings;
    settings.parse(R"({"mobileAppNamingRules":[
        {"pattern":"Shop","match":"starts","applicationId":"shop"},
        5,
        {"pattern":"Bank","caseSensitive":true,"applicationId":"bank"}]})");
    ASSERT_EQ(settings.getNamingRules().size(), 2u);
    const MobileNamingRule& shop = settings.getNamingRules()[0];
    EXPECT_EQ(shop.applicationId, "shop");
    EXPECT_EQ(shop.pattern.getKind(), util::UrlPattern::STARTS_WITH);
    EXPECT_TRUE(shop.pattern.matches("SHOP-android"));
    const MobileNamingRule& bank = settings.getNamingRules()[1];
    EXPECT_EQ(bank.pattern.getPattern(), "Bank");
    EXPECT_EQ(bank.pattern.getKind(), 0);
    EXPECT_FALSE(bank.pattern.isIgnoreCase());
}

TEST(UemVolatileSettingsTest, percentagesPerApplicationWithEveryVisitAsDefault) {
    UemVolatileSettings settings;
    settings.parse(R"({"applicationConfigurations":{"app1":{"adaptiveVisitPercentage":50000},"app2":{},"app3":7},
                       "mobileRUMConfigs":{"m1":{"adaptiveVisitPercentage":1}}})");
    EXPECT_EQ(settings.getAdaptiveVisitPercentage("app1"), 50000);
    EXPECT_EQ(settings.getAdaptiveVisitPercentage("app2"), 100000);
    EXPECT_EQ(settings.getAdaptiveVisitPercentage("app3"), 100000);
    EXPECT_EQ(settings.getAdaptiveVisitPercentage("m1"), 100000);
    EXPECT_EQ(settings.getMobileAdaptiveVisitPercentage("m1"), 1);

    // The array form used elsewhere is not this one; a broken text empties the maps.
    settings.parse(R"({"applicationConfigurations":[{"applicationId":"app1","adaptiveVisitPercentage":5}]})");
    EXPECT_EQ(settings.getAdaptiveVisitPercentage("app1"), 100000);
    settings.parse(R"({"mobileRUMConfigs":{"m1":{"adaptiveVisitPercentage":1}}})");
    settings.parse("{broken");
    EXPECT_EQ(settings.getMobileAdaptiveVisitPercentage("m1"), 100000);
}

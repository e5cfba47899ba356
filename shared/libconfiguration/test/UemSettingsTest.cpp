/*
 * Feeds JSON texts to UemSettings::parse and checks the record that results, including what is
 * dropped and what is replaced by a default. Two helpers build a fresh record from a text, and the
 * default RUM configuration serves as the place to test members of a settings object. Plain
 * members are compared as a group against tables of expected values, while lists such as rules,
 * address ranges and browser matchers have tests of their own. The list tests mix good and bad
 * entries, so the expected indexes count only those that are kept.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent/configuration/UemSettings.h"

using namespace agent::configuration;
using technology::ws::config::BrowserMatcher;

namespace {

typedef UemSettings::ApplicationConfig ApplicationConfig;

// The record is new for each call, so nothing from an earlier text can show through. A failed
// parse is visible only in the values that come back.
UemSettings parsed(const std::string& text) {
    UemSettings settings;
    settings.parse(text);
    return settings;
}

// The default RUM configuration read from one settings object.
ApplicationConfig defaultRumFrom(const std::string& settingsObject) {
    // The argument is pasted in as JSON text and may be any value, not only an object; a string
    // must bring its own quotes. The configuration is returned by value because the settings
    // around it are temporary.
    return parsed(R"({"defaultRUMConfiguration":)" + settingsObject + "}").defaultRumConfiguration;
}

// The members of a settings object read into a record with the given
// defaults; every non-list member, so that a mismatch names the member.
struct PlainMembers {
    // The tables below fill this struct by position, so the order of the members is part of their
    // meaning. A member added in the middle has to be added at the same place in each table;
    // neighbouring booleans would otherwise shift without a compile error.
    bool enabled;
    int injectionMode;
    std::string initFeatureHash, featureHash, agentOptions, agentLocation, debugAgentLocation, domain;
    bool ipBlockMode, ignoreDoNotTrack, browserWhitelist;
    int injectionPercentage;
    bool injectionPercentageBlocksServerSide, alwaysInjectDespitePercentage, healthCheckEnabled;
    std::string beaconPath;
    bool captureServerSide;
    int injectionStrategy;
    std::string cookieAppId;
    bool secureStateCookie, suppressStateCookie;
    long long jsAgentVersion;
    std::string etagSuffix, jsAgentFilename, jsAgentFilenameDebug;
    bool prependJsAgentCore;
    long long uemBeaconMaxSize;
};

// Uses EXPECT throughout, so one run reports each member that differs. A new plain member needs a
// line here as well as in the struct, or it goes unchecked. Application ids and lists are not
// compared here.
void expectPlainMembers(const ApplicationConfig& actual, const PlainMembers& expected) {
    EXPECT_EQ(actual.enabled, expected.enabled);
    EXPECT_EQ(actual.injectionMode, expected.injectionMode);
    EXPECT_EQ(actual.initFeatureHash, expected.initFeatureHash);
    EXPECT_EQ(actual.featureHash, expected.featureHash);
    EXPECT_EQ(actual.agentOptions, expected.agentOptions);
    EXPECT_EQ(actual.agentLocation, expected.agentLocation);
    EXPECT_EQ(actual.debugAgentLocation, expected.debugAgentLocation);
    EXPECT_EQ(actual.domain, expected.domain);
    EXPECT_EQ(actual.ipBlockMode, expected.ipBlockMode);
    EXPECT_EQ(actual.ignoreDoNotTrack, expected.ignoreDoNotTrack);
    EXPECT_EQ(actual.browserWhitelist, expected.browserWhitelist);
    EXPECT_EQ(actual.injectionPercentage, expected.injectionPercentage);
    EXPECT_EQ(actual.injectionPercentageBlocksServerSide, expected.injectionPercentageBlocksServerSide);
    EXPECT_EQ(actual.alwaysInjectDespitePercentage, expected.alwaysInjectDespitePercentage);
    EXPECT_EQ(actual.healthCheckEnabled, expected.healthCheckEnabled);
    EXPECT_EQ(actual.beaconPath, expected.beaconPath);
    EXPECT_EQ(actual.captureServerSide, expected.captureServerSide);
    EXPECT_EQ(actual.injectionStrategy, expected.injectionStrategy);
    EXPECT_EQ(actual.cookieAppId, expected.cookieAppId);
    EXPECT_EQ(actual.secureStateCookie, expected.secureStateCookie);
    EXPECT_EQ(actual.suppressStateCookie, expected.suppressStateCookie);
    EXPECT_EQ(actual.jsAgentVersion, expected.jsAgentVersion);
    EXPECT_EQ(actual.etagSuffix, expected.etagSuffix);
    EXPECT_EQ(actual.jsAgentFilename, expected.jsAgentFilename);
    EXPECT_EQ(actual.jsAgentFilenameDebug, expected.jsAgentFilenameDebug);
    EXPECT_EQ(actual.prependJsAgentCore, expected.prependJsAgentCore);
    EXPECT_EQ(actual.uemBeaconMaxSize, expected.uemBeaconMaxSize);
}

// The state of a configuration for which no settings object was read: disabled and with an empty
// initFeatureHash.
const PlainMembers RECORD_DEFAULTS = {false, 0,     "",     "",    "",    "",    "", "",   true,
                                      false, false, 100000, false, false, false, "", true, 0,
                                      "",    false, false,  0,     "",    "",    "", true, 153600};
// The state after reading a settings object without members. It differs from the record defaults
// in two places only: enabled is true and initFeatureHash is "IC".
const PlainMembers MISSING_MEMBERS = {true,  0,     "IC",   "",    "",    "",    "", "",   true,
                                      false, false, 100000, false, false, false, "", true, 0,
                                      "",    false, false,  0,     "",    "",    "", true, 153600};

// Base64 of 16-byte addresses: 2002:a00:: (10.0.0.0 in the 6to4 form),
// ffff:ff00:: (its /8 mask), 2001:db8::1 and 2001:db8::ff.
const char NET_10[] = "IAIKAAAAAAAAAAAAAAAAAA==";
// The 6to4 form puts a 16-bit prefix before the IPv4 address, so an /8 mask covers 16 + 8 = 24
// bits, which are the three leading ff bytes.
const char MASK_8[] = "////AAAAAAAAAAAAAAAAAA==";
const char DB8_1[] = "IAENuAAAAAAAAAAAAAAAAQ==";
const char DB8_FF[] = "IAENuAAAAAAAAAAAAAAA/w==";

}  // namespace

TEST(UemSettingsTest, emptyObjectAndUnparsableTextsGiveTheResetRecord) {
    struct Case {
        const char* text;
        // An object without a numeric revision gives -1, and the string "7" is not numeric. A text
        // that is no JSON object gives 0. The last row breaks off after 42 and still gives 0, so
        // nothing is taken from the readable part of a broken text.
        long long revision;
    } cases[] = {
        {"{}", -1},
        {R"({"revision":"7"})", -1},
        {R"({"revision":42})", 42},
        {R"({"revision":8589934592})", 8589934592LL},
        {"", 0},
        {"not json", 0},
        {"[1,2]", 0},
        {R"({"revision":42)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UemSettings settings;
        // Fills each part that is checked below, so that leftovers would be seen. This text has no
        // revision and therefore leaves -1, which means that the 0 expected for unusable texts has
        // to be set by the failing parse itself.
        settings.parse(R"({"defaultRUMConfiguration":{"domain":"stale"},"applicationConfigurations":[{}],)"
                       R"("detectionConfiguration":{"createPerHostname":true},)"
                       R"("globalUemConfiguration":{"beaconUrl":"stale"},"uemDebuggingState":{"debugAgent":true}})");
        settings.parse(c.text);
        expectPlainMembers(settings.defaultRumConfiguration, RECORD_DEFAULTS);
        EXPECT_TRUE(settings.applicationConfigurations.empty());
        EXPECT_FALSE(settings.serviceDetectionConfiguration.createPerHostname);
        EXPECT_EQ(settings.globalUemConfiguration.beaconUrl, "");
        EXPECT_FALSE(settings.uemDebugSettings.isDebugWebServerAgent());
        EXPECT_EQ(settings.revision, c.revision);
    }
}

TEST(UemSettingsTest, settingsObjectReadsEveryMemberAndGivesMissingOnesTheirDefaults) {
    {
        SCOPED_TRACE("empty settings object");
        expectPlainMembers(defaultRumFrom("{}"), MISSING_MEMBERS);
    }
    {
        SCOPED_TRACE("members of another kind");
        // Nothing is converted between kinds. The string "false" does not switch captureServerSide
        // off, and the number 2 is not taken as an injection mode, although the word "Automatic"
        // yields 2.
        expectPlainMembers(defaultRumFrom(R"({"initFeatureHash":7,"captureServerSide":"false","uemBeaconMaxSize":"1",)"
                                          R"("injectionPercentage":true,"injectionMode":2,"ipWhitelist":1})"),
                           MISSING_MEMBERS);
    }
    {
        SCOPED_TRACE("every member set");
        // Each value differs from the one for a missing member, so a member that is not read shows
        // up as a mismatch. ipWhitelist true appears as ipBlockMode false, "c%20id" is kept
        // undecoded, and the agent version is too large for 32 bits.
        const PlainMembers every = {false,         2,     "IH",     "FH", "opts", "/loc",        "/dbg", "example.com",
                                    false,         true,  true,     5000, true,   true,          true,   "/bcn",
                                    false,         1,     "c%20id", true, true,   10000000000LL, "-s",   "vemor.js",
                                    "vemordbg.js", false, 1024};
        expectPlainMembers(defaultRumFrom(R"({"enabled":false,"injectionMode":"Automatic","initFeatureHash":"IH",
            "featureHash":"FH","agentOptions":"opts","agentLocation":"/loc","debugAgentLocation":"/dbg",
            "domain":"example.com","ipWhitelist":true,"ignoreDoNotTrack":true,"browserWhitelist":true,
            "injectionPercentage":5000,"injectionPercentageBlocksServerSide":true,"alwaysInjectDespitePercentage":true,
            "healthCheckEnabled":true,"beaconPath":"/bcn","captureServerSide":false,"injectionStrategy":"inline",
            "cookieAppId":"c%20id","secureStateCookie":true,"suppressStateCookie":true,"jsAgentVersion":10000000000,
            "etagSuffix":"-s","jsAgentFilename":"vemor.js","jsAgentFilenameDebug":"vemordbg.js",
            "prependJsAgentCore":false,"uemBeaconMaxSize":1024})"),
                           every);
    }
    // An empty hash is treated like a missing one and gets the default.
    EXPECT_EQ(defaultRumFrom(R"({"initFeatureHash":""})").initFeatureHash, "IC");
    EXPECT_EQ(defaultRumFrom(R"({"injectionMode":"Manual"})").injectionMode, 1);
    EXPECT_EQ(defaultRumFrom(R"({"injectionStrategy":"dual"})").injectionStrategy, 2);
    // The strategy word must match exactly: "inline" gives 1, but with a capital letter it is
    // unknown and gives 0.
    EXPECT_EQ(defaultRumFrom(R"({"injectionStrategy":"Inline"})").injectionStrategy, 0);
    // Ids belong to the entry, not to its settings.
    EXPECT_EQ(defaultRumFrom(R"({"applicationId":"a","applicationMEId":"m"})").applicationId, "");
    // A value that is no object leaves the record defaults in place, hence the empty hash and not
    // "IC".
    EXPECT_EQ(defaultRumFrom(R"("not an object")").initFeatureHash, "");
}

TEST(UemSettingsTest, enabledTakesEnabledBeforeRumEnabledAndWhitelistInvertsTheBlockMode) {
    struct Case {
        const char* settings;
        // The first of enabled and rumEnabled that holds a boolean decides. "yes" is skipped as if
        // the member were missing, so the result is that of rumEnabled, or true when that is
        // missing too.
        bool enabled;
        // The negation of ipWhitelist; without that member the mode is blocking.
        bool ipBlockMode;
    } cases[] = {
        {R"({"enabled":false,"rumEnabled":true})", false, true},
        {R"({"enabled":true,"rumEnabled":false})", true, true},
        {R"({"rumEnabled":false})", false, true},
        {R"({"enabled":"yes","rumEnabled":false})", false, true},
        {R"({"enabled":"yes"})", true, true},
        {R"({"ipWhitelist":true})", true, false},
        {R"({"ipWhitelist":false})", true, true},
    };
    for (const Case& c : cases) {
        const ApplicationConfig config = defaultRumFrom(c.settings);
        EXPECT_EQ(config.enabled, c.enabled) << c.settings;
        EXPECT_EQ(config.ipBlockMode, c.ipBlockMode) << c.settings;
    }
}

TEST(UemSettingsTest, applicationEntriesKeepOrderAndDuplicatesAndAreEnabledWithoutSettings) {
    // Of the seven elements the string and the 3 are dropped. The five objects move up, which puts
    // "bare" at index 2, "odd" at 3 and the empty object at 4.
    const UemSettings settings = parsed(R"({"applicationConfigurations":[
        {"applicationId":"shop","applicationMEId":"APPLICATION-1","uemSettings":{"rumEnabled":false,"domain":"a"}},
        "not an object", 3,
        {"applicationId":"shop","uemSettings":{"domain":"b"}},
        {"applicationId":"bare"},
        {"applicationId":"odd","uemSettings":[1]},
        {}]})");
    ASSERT_EQ(settings.applicationConfigurations.size(), 5u);
    const auto& shop = settings.applicationConfigurations[0];
    EXPECT_EQ(shop.applicationId, "shop");
    EXPECT_EQ(shop.applicationMEId, "APPLICATION-1");
    EXPECT_FALSE(shop.enabled);
    EXPECT_EQ(shop.domain, "a");
    // A repeated id neither merges with nor replaces the first entry. The second "shop" has its
    // own domain, and its missing applicationMEId stays empty instead of being taken over from the
    // first.
    EXPECT_EQ(settings.applicationConfigurations[1].applicationId, "shop");
    EXPECT_EQ(settings.applicationConfigurations[1].domain, "b");
    EXPECT_EQ(settings.applicationConfigurations[1].applicationMEId, "");
    // Without a settings object the entry keeps the record defaults, but enabled.
    for (std::size_t i : {2u, 3u, 4u}) {
        // The array given as settings for "odd" counts as no settings object. Such entries keep an
        // empty initFeatureHash, unlike the "IC" that reading an empty settings object gives.
        PlainMembers expected = RECORD_DEFAULTS;
        expected.enabled = true;
        SCOPED_TRACE(i);
        expectPlainMembers(settings.applicationConfigurations[i], expected);
    }
    EXPECT_EQ(settings.applicationConfigurations[4].applicationId, "");
    // Being enabled without settings holds for entries of the list only; a missing default
    // configuration stays disabled.
    EXPECT_FALSE(settings.defaultRumConfiguration.enabled);
    EXPECT_TRUE(parsed(R"({"applicationConfigurations":{"applicationId":"x"}})").applicationConfigurations.empty());
}

TEST(UemSettingsTest, injectionRulesNeedAMatcherAndAUriPatternAndKeepTheirOrder) {
    // Four of the nine elements are kept: the first three and the last. The others lack a pattern
    // or a matcher, use the unknown word "Begins", have a number as pattern, or are no object. A
    // behavior is not required for a rule to be kept.
    const ApplicationConfig config = defaultRumFrom(R"({"injectionRules":[
        {"matcher":"Starts","uriPattern":"/Shop","behavior":"BeforeSpecificHtml","htmlPattern":"<head>"},
        {"matcher":"contains","uriPattern":"/api/"},
        {"matcher":"Ends","uriPattern":".pdf","behavior":"DoNotInjectionOnThisAndSubsequent"},
        {"matcher":"Starts","behavior":"Automatic"},
        {"matcher":"Begins","uriPattern":"/x","behavior":"Automatic"},
        {"uriPattern":"/y","behavior":"Automatic"},
        {"matcher":"Equals","uriPattern":5,"behavior":"Automatic"},
        "not an object",
        {"matcher":"Equals","uriPattern":"/","behavior":"AfterSpecificHtml"}]})");
    const auto& rules = config.injectionRules.getRules();
    ASSERT_EQ(rules.size(), 4u);
    struct Expected {
        int kind;
        const char* pattern;
        // The second kept rule names no behavior and gets NOOP, so it still takes its place in the
        // list.
        int behavior;
        // The last rule asks for insertion after some HTML but gives no htmlPattern; it is kept
        // with an empty text.
        const char* html;
    } expected[] = {
        {util::UrlPattern::STARTS_WITH, "/Shop", uem::InjectionBehavior::BEFORE, "<head>"},
        {util::UrlPattern::CONTAINS, "/api/", uem::InjectionBehavior::NOOP, ""},
        {util::UrlPattern::ENDS_WITH, ".pdf", uem::InjectionBehavior::BLOCK, ""},
        {util::UrlPattern::EQUALS, "/", uem::InjectionBehavior::AFTER, ""},
    };
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rules[i].matcher.getKind(), expected[i].kind);
        EXPECT_EQ(rules[i].matcher.getPattern(), expected[i].pattern);
        EXPECT_FALSE(rules[i].matcher.isIgnoreCase());
        EXPECT_EQ(rules[i].matcher.getTarget(), util::UrlPattern::TARGET_URL);
        EXPECT_EQ(rules[i].behavior.getKind(), expected[i].behavior);
        EXPECT_EQ(rules[i].behavior.getText(), expected[i].html);
    }
    // Case-sensitive: "/shop" is not the configured "/Shop".
    EXPECT_EQ(uem::findInjectionBehavior(config.injectionRules, "/Shop/cart").getKind(),
              uem::InjectionBehavior::BEFORE);
    // No rule fits this path: it does not start with "/Shop", has no "/api/", does not end in
    // ".pdf" and is not "/". The answer is then AUTO, which differs from the NOOP of a matching
    // rule without a behavior.
    EXPECT_EQ(uem::findInjectionBehavior(config.injectionRules, "/shop/cart").getKind(), uem::InjectionBehavior::AUTO);
    EXPECT_TRUE(defaultRumFrom(R"({"injectionRules":{"matcher":"Starts","uriPattern":"/"}})").injectionRules.isEmpty());
}

TEST(UemSettingsTest, ipRestrictionsAreSubnetsOrRangesOfSixteenByteAddresses) {
    // Only the first two of the nine elements are kept. An entry needs an address and exactly one
    // of mask and end, so the third, which has both, is dropped like the fourth, which has
    // neither. Each address must be strict Base64 of 16 bytes; the mask without its padding loses
    // the whole entry.
    const std::string text =
        std::string(R"({"ipRestrictions":[)") + R"({"address":")" + NET_10 + R"(","subnetmask":")" + MASK_8 + R"("},)" +
        R"({"address":")" + DB8_1 + R"(","addressTo":")" + DB8_FF + R"("},)" + R"({"address":")" + DB8_1 +
        R"(","subnetmask":")" + MASK_8 + R"(","addressTo":")" + DB8_FF + R"("},)" + R"({"address":")" + DB8_1 +
        R"("},)" +  // neither mask nor end
        R"({"subnetmask":")" + MASK_8 + R"(","addressTo":")" + DB8_FF + R"("},)" +
        R"({"address":"AAAAAAAAAAAAAAAAAAAA","subnetmask":")" + MASK_8 + R"("},)" +  // 15 bytes
        R"({"address":"IAIKAAAAAAAAAAAAAAAAAA=!","subnetmask":")" + MASK_8 + R"("},)" + R"({"address":")" + NET_10 +
        R"(","subnetmask":"////AAAAAAAAAAAAAAAAAA"},)" + R"("not an object"]})";
    const ApplicationConfig config = defaultRumFrom(text);
    ASSERT_EQ(config.ipRestrictions.size(), 2u);
    const util::IpRange& subnet = config.ipRestrictions[0];
    EXPECT_FALSE(subnet.isRange());
    // The dotted address has to be brought into the 6to4 form before the mask applies. Within the
    // 24 masked bits its first byte 10 equals that of the network; the 11 in the next check does
    // not.
    EXPECT_TRUE(subnet.contains(util::String("10.1.2.3")));
    EXPECT_FALSE(subnet.contains(util::String("11.0.0.1")));
    const util::IpRange& range = config.ipRestrictions[1];
    EXPECT_TRUE(range.isRange());
    // The last group is hexadecimal, so 80 lies between 1 and ff, while 100 is the first value
    // past the end.
    EXPECT_TRUE(range.contains(util::String("2001:db8::80")));
    EXPECT_FALSE(range.contains(util::String("2001:db8::100")));
}

TEST(UemSettingsTest, browserMatchersKeepEveryObjectAndOnlyCompletePatterns) {
    // An object is kept as a matcher even if nothing in it is usable; only the 7 is dropped. Its
    // patterns are stricter and need both a known match word and a pattern text, which leaves two
    // of five.
    const ApplicationConfig config = defaultRumFrom(R"({"browserMatcherV2":[
        {"versionComparator":"GreaterEquals","versionPrefix":"firefox/","version":52,
         "patterns":[{"matcher":"contains","pattern":"Firefox"},
                     {"matcher":"starts"},
                     {"matcher":"Starts","pattern":"Mozilla","caseSensitive":true},
                     {"matcher":"Like","pattern":"x"},
                     "not an object"]},
        {"versionComparator":"Newer"},
        {"patterns":"not an array"},
        7]})");
    ASSERT_EQ(config.browserMatchers.size(), 3u);
    const BrowserMatcher& firefox = config.browserMatchers[0];
    EXPECT_EQ(firefox.versionComparator, BrowserMatcher::GREATER_EQUALS);
    EXPECT_EQ(firefox.versionPrefix, "firefox/");
    EXPECT_EQ(firefox.version, 52);
    ASSERT_EQ(firefox.patterns.size(), 2u);
    EXPECT_EQ(firefox.patterns[0].getKind(), util::UrlPattern::CONTAINS);
    // Browser patterns ignore case unless caseSensitive is true, the other way round from
    // injection rules, which respect case. That is why "Firefox" is found in the lower-case
    // "firefox/115.0" below.
    EXPECT_TRUE(firefox.patterns[0].isIgnoreCase());
    EXPECT_TRUE(firefox.patterns[0].matches("Mozilla/5.0 (X11) Gecko/20100101 firefox/115.0"));
    EXPECT_EQ(firefox.patterns[1].getKind(), util::UrlPattern::STARTS_WITH);
    EXPECT_FALSE(firefox.patterns[1].isIgnoreCase());
    EXPECT_FALSE(firefox.patterns[1].matches("mozilla/5.0"));
    for (std::size_t i : {1u, 2u}) {
        const BrowserMatcher& bare = config.browserMatchers[i];
        // The unknown word "Newer" and a missing comparator end the same way. Together with the
        // version -1 this stands for a matcher without a version condition.
        EXPECT_EQ(bare.versionComparator, BrowserMatcher::NO_VERSION) << i;
        EXPECT_EQ(bare.versionPrefix, "") << i;
        EXPECT_EQ(bare.version, -1) << i;
        EXPECT_TRUE(bare.patterns.empty()) << i;
    }
}

TEST(UemSettingsTest, detectionRulesMatchTheHostForWithinDomainAndTheWholeTextOtherwise) {
    // Four of the ten elements are kept. A rule needs a targetServicePattern and a filter object
    // that has a domain text and a known match word; "Within" is not one.
    const UemSettings settings = parsed(R"({"detectionConfiguration":{"createPerHostname":true,"detectionRules":[
        {"targetServicePattern":"shop","filterConfig":{"domain":"Example.COM","domainMatch":"withinDomain"}},
        {"targetServicePattern":"api","filterConfig":{"domain":"http://api.","domainMatch":"equals","caseSensitive":true}},
        {"targetServicePattern":"host","filterConfig":{"domain":"api","domainMatch":"Starts","target":"domain"}},
        {"targetServicePattern":"url","filterConfig":{"domain":"x","domainMatch":"withinDomain","target":"url"}},
        {"filterConfig":{"domain":"x","domainMatch":"equals"}},
        {"targetServicePattern":"noFilter"},
        {"targetServicePattern":"badFilter","filterConfig":"x"},
        {"targetServicePattern":"noDomain","filterConfig":{"domainMatch":"equals"}},
        {"targetServicePattern":"badMatch","filterConfig":{"domain":"x","domainMatch":"Within"}},
        "not an object"]}})");
    EXPECT_TRUE(settings.serviceDetectionConfiguration.createPerHostname);
    const auto& rules = settings.serviceDetectionConfiguration.detectionRules;
    ASSERT_EQ(rules.size(), 4u);
    struct Expected {
        const char* service;
        int kind;
        // Case is ignored by default; only "api" sets caseSensitive.
        bool ignoreCase;
        // Without a target member the match word decides: withinDomain looks at the host, the
        // other words at the whole URL. An explicit target wins in both directions, as "host" and
        // "url" show.
        int target;
    } expected[] = {
        {"shop", util::UrlPattern::WITHIN_DOMAIN, true, util::UrlPattern::TARGET_DOMAIN},
        {"api", util::UrlPattern::EQUALS, false, util::UrlPattern::TARGET_URL},
        {"host", util::UrlPattern::STARTS_WITH, true, util::UrlPattern::TARGET_DOMAIN},
        {"url", util::UrlPattern::WITHIN_DOMAIN, true, util::UrlPattern::TARGET_URL},
    };
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rules[i].targetServicePattern, expected[i].service);
        EXPECT_EQ(rules[i].filter.getKind(), expected[i].kind);
        EXPECT_EQ(rules[i].filter.isIgnoreCase(), expected[i].ignoreCase);
        EXPECT_EQ(rules[i].filter.getTarget(), expected[i].target);
    }
    // The rule was configured as "Example.COM". It fits because case is ignored, the path is left
    // out, and "www" is a subdomain.
    EXPECT_TRUE(rules[0].filter.matches("https://www.example.com/cart"));
    EXPECT_FALSE(parsed(R"({"detectionConfiguration":{"createPerHostname":"true"}})")
                     .serviceDetectionConfiguration.createPerHostname);
}

TEST(UemSettingsTest, tagAttributesMapNonStringValuesToEmptyTexts) {
    const ApplicationConfig config =
        defaultRumFrom(R"({"tagAttributes":{"b":3,"a":"x","c":null,"d":{"e":"f"}},"domain":"d"})");
    // A tag whose value is no string keeps its key with an empty text. The nested object under "d"
    // is not opened, so "e" does not appear, and neither does the domain member beside
    // tagAttributes.
    const std::map<std::string, std::string> expected = {{"a", "x"}, {"b", ""}, {"c", ""}, {"d", ""}};
    EXPECT_EQ(config.tagAttributes, expected);
    // An array has no names to use as keys and gives no attributes.
    EXPECT_TRUE(defaultRumFrom(R"({"tagAttributes":["a"]})").tagAttributes.empty());
}

TEST(UemSettingsTest, parseReadsTheGlobalAndDebugSettingsAndCopiesAreIndependent) {
    UemSettings settings = parsed(R"({"revision":3,
        "globalUemConfiguration":{"beaconUrl":"/rb","userAgentRules":[{"pattern":"bot","match":"contains"}]},
        "uemDebuggingState":{"debugAgent":true,"clientIpFilter":["1.2.3.4"]},
        "applicationConfigurations":[{"applicationId":"a","uemSettings":{"tagAttributes":{"k":"v"}}}]})");
    EXPECT_EQ(settings.globalUemConfiguration.beaconUrl, "/rb");
    ASSERT_EQ(settings.globalUemConfiguration.userAgentRules.size(), 1u);
    EXPECT_TRUE(settings.uemDebugSettings.isDebugWebServerAgent());
    EXPECT_EQ(settings.uemDebugSettings.getClientIpFilter(), std::vector<std::string>{"1.2.3.4"});

    const UemSettings copy = settings;
    // Parsing again resets the original, so the checks below would fail if the copy shared its
    // entries, maps or texts with it.
    settings.parse("{}");
    EXPECT_EQ(copy.revision, 3);
    ASSERT_EQ(copy.applicationConfigurations.size(), 1u);
    EXPECT_EQ(copy.applicationConfigurations[0].tagAttributes.at("k"), "v");
    EXPECT_EQ(copy.globalUemConfiguration.beaconUrl, "/rb");
}

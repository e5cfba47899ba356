// The configuration dump: when it writes at all, the lines of a fixture
// configuration in their order, and server texts made safe for the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "testsupport/RecordingLog.h"
#include "util/IpRange.h"
#include "util/Log.h"

namespace technology {
namespace ws {
namespace config {
namespace {

using testsupport::RecordingLog;

// The dump writes only while this bit is set in the debug category mask.
constexpr uint64_t dumpConfig = uint64_t{1} << 21;
// A different category, used to show that having some debug category on is not enough for the
// dump.
constexpr uint64_t rum = uint64_t{1} << 0;

class ConfigurationLogTest : public ::testing::Test {
protected:
    void SetUp() override { startWith(dumpConfig); }
    // The masks are global to the process, so they are cleared here; otherwise a later test would
    // run with the dump still switched on.
    void TearDown() override { startWith(0); }

    // Sets the current and the configured mask to the same value, so the two never disagree during
    // a test.
    static void startWith(uint64_t mask) {
        debugCategoryMask.store(mask);
        configuredDebugCategoryMask.store(mask);
    }
};

// A value line: the label and a blank padded with dots to 29 columns (a
// longer label cut), a blank, the value.
std::string row(const std::string& label, const std::string& value) {
    std::string padded = label + " ";
    // resize both pads and cuts. "Name " gets 24 dots to reach 29 columns, while a label whose
    // first 29 characters are "Write load testing info on al" loses the rest, the blank included.
    padded.resize(29, '.');
    return "7:" + padded + " " + value;
}

std::string plain(const std::string& text) { return "7:" + text; }

util::UrlPattern pattern(const std::string& text, int kind, bool ignoreCase) {
    return util::UrlPattern(text, kind, ignoreCase, util::UrlPattern::TARGET_URL);
}

util::IpRange subnet(const char* text) {
    unsigned char address[16];
    unsigned char mask[16];
    EXPECT_TRUE(util::parseIpAddress(util::String(text), address, mask)) << text;
    return util::IpRange::subnet(address, mask);
}

// The two flags select the monitoring text in the dump: both true gives "capture server and user
// sides", both false gives "capture none".
std::unique_ptr<UemApplicationConfiguration> application(const std::string& name, bool captureServerSide,
                                                         bool rumEnabled) {
    auto app = std::make_unique<UemApplicationConfiguration>();
    app->name.set(name);
    app->cookieAppId.set(name + "-cookie");
    app->applicationMEId.set("APPLICATION-" + name);
    app->captureServerSide.set(captureServerSide);
    app->rumEnabled.set(rumEnabled);
    return app;
}

// A configuration touching every kind of line of the dump.
void fill(WebserverConfiguration& config) {
    WSSensorConfig& ws = config.wsSensorConfig;
    ws.tesslinePercentage.set(uem::Percentage(50000));
    ws.capture.set(true);
    ws.entrypoint.set(true);
    ws.captureBytes.set(false);
    ws.writeLoadTestingInfoOnAllResponses.set(true);
    ws.includeAllButExcluded.set(false);
    ws.uriRules.set(
        {util::UriRule{pattern("/shop", util::UrlPattern::STARTS_WITH, false),
                       pattern("", util::UrlPattern::CONTAINS, false)},
         util::UriRule{pattern("example.com", util::UrlPattern::WITHIN_DOMAIN, false), pattern("id=", 9, false)}});
    ws.headers.set(
        {util::Header{"X-Trace", util::Header::REQUEST_HEADER}, util::Header{"", util::Header::REQUEST_PARAMETER}});
    config.defaultSensorConfig.captureCpuTimes.set(true);

    UemSensorConfig& uem = config.uemSensorConfig;
    uem.sendJavaScriptAgentCompressed.set(true);
    uem.jsAgentUrl.set("shopagent");
    uem.jsAgentDebugUrl.set("shopagentdbg");
    uem.monitorSignalName.set("beacon");
    uem.monitorSignalNames.set({"beacon", "corvaLineMonitor"});
    uem.useNewVemorCookies.set(false);

    agent::configuration::UserAgentRule bots;
    // Case-sensitive, so the dump shows "Bot" with its capital; the flags left unset here are
    // expected as false.
    bots.pattern = pattern("Bot", util::UrlPattern::CONTAINS, false);
    bots.disableAllRUM = true;
    agent::configuration::UserAgentRule probes;
    // With case ignored, the pattern is expected in lower case: "healthcheck/equals/case ignored".
    probes.pattern = pattern("HealthCheck", util::UrlPattern::EQUALS, true);
    probes.ignoreRestrictions = true;
    probes.healthcheck = true;
    config.userAgentRules.set({bots, probes});

    uem.defaultUemApplication.name.set("Default Application");
    uem.defaultUemApplication.cookieAppId.set("_default");
    // Set only on the default application. Shop and Blog leave it alone, and their rows show the
    // default of 153600.
    uem.defaultUemApplication.uemBeaconMaxSize.set(1000);

    // Captures on both sides, so its section also carries the agent location, injection and IP
    // rows. Blog below captures nothing and gets only name, ids, monitoring text and beacon size.
    std::unique_ptr<UemApplicationConfiguration> shop = application("Shop", true, true);
    shop->agentLocation.set("/static");
    shop->jsAgentFilename.set("shopagent_H_1234.js");
    shop->featureHash.set("H");
    shop->injectionPercentage.set(uem::Percentage(25000));
    shop->ipWhitelist.set(false);
    shop->ipRestrictions.set({subnet("10.0.0.0/8")});
    uem.uemApplications.get().push_back(std::move(shop));
    uem.uemApplications.get().push_back(application("Blog", false, false));

    uem.defaultMobileApplication.name.set("Default Application");
    uem.defaultMobileApplication.lifecycleCapturingMode.set(2);
    uem.defaultMobileApplication.crashReportCapturingMode.set(0);

    // Version 1234 is inserted before 99, yet the dump lists 99 first, so the expected order is by
    // version number and not by insertion. Within a version, the mini variants come before the
    // debug ones.
    uem.jsAgentFeatures[1234].mini[""].setPlain("core");
    uem.jsAgentFeatures[1234].mini["a"].setPlain("ab");
    // Stored compressed, so the dump reports the size of the gzip data and not the ten characters
    // given here.
    uem.jsAgentFeatures[1234].debug[""].setGzipped("debug core");
    uem.jsAgentFeatures[99].mini[""].setPlain("old");
}

TEST_F(ConfigurationLogTest, WritesTheFixtureLinesInOrder) {
    WebserverConfiguration config;
    fill(config);
    RecordingLog log(util::Log::LOG_DEBUG);
    config.logConfiguration(&log);

    // The compressed length depends on the compression library, so it is taken from the
    // configuration instead of being written down as a number.
    const std::string gzippedSize =
        std::to_string(config.uemSensorConfig.jsAgentFeatures[1234].debug[""].gzipped.size());
    // The whole output in order. The bootstrap id of the default application was never set, and
    // its row ends after the blank with no value, whereas an empty pattern or header name is
    // written as <empty>.
    const std::vector<std::string> expected = {
        "7:Tessline percentage ......... 50000 milli%",
        row("Send agent compressed", "true"),
        row("Capture requests", "enabled"),
        row("Start Tesslines", "true"),
        row("Capture bytes", "false"),
        row("Capture CPU times", "true"),
        "7:Write load testing info on al true",
        row("Pattern rules apply", "Exclude all but include following"),
        plain("Patterns:"),
        row("    URI", "/shop"),
        row("    URI matcher", "starts"),
        row("    Query", "<empty>"),
        row("    Query matcher", "contains"),
        plain("    ----"),
        row("    URI", "example.com"),
        row("    URI matcher", "urlWithinDomain"),
        row("    Query", "id="),
        row("    Query matcher", "???"),
        plain("Headers:"),
        row("    Name", "X-Trace"),
        row("    Source", "Request header"),
        plain("    ----"),
        row("    Name", "<empty>"),
        row("    Source", "Response header"),
        row("JS agent name", "shopagent"),
        row("JS agent name (debug)", "shopagentdbg"),
        row("Monitor signal name", "beacon"),
        row("Alternative monitor signals", "beacon corvaLineMonitor"),
        row("Use vemor cookies", "false"),
        plain("User Agent Ruleset:"),
        row("    Pattern", "Bot/contains/case not ignored"),
        row("    Ingore Restrictions", "false"),
        row("    Disable RUM", "true"),
        row("    Enable Healthcheck", "false"),
        plain("    ----"),
        row("    Pattern", "healthcheck/equals/case ignored"),
        row("    Ingore Restrictions", "true"),
        row("    Disable RUM", "false"),
        row("    Enable Healthcheck", "true"),
        plain("    ----"),
        plain("Default UEM Application:"),
        row("Name", "Default Application"),
        row("Cookie app id", "_default"),
        row("Bootstrap id", ""),
        row("User Experience Monitoring", "capture server side"),
        row("Uem Max Beacon Size", "1000"),
        plain("    ----"),
        row("Number of UEM applications", "2"),
        plain("UEM Applications:"),
        row("Name", "Shop"),
        row("Cookie app id", "Shop-cookie"),
        row("Bootstrap id", "APPLICATION-Shop"),
        row("User Experience Monitoring", "capture server and user sides"),
        row("JS Agent location", "/static"),
        row("JS Agent URI suffix", "shopagent_H_1234.js"),
        row("Agent Feature Hash", "H"),
        row("Injection percentage", "25000 milli%"),
        row("Injection mode", "auto"),
        row("IP block mode", "Exclude all IPs but include following"),
        plain("IP ranges:"),
        row("    Range", subnet("10.0.0.0/8").toString()),
        row("Uem Max Beacon Size", "153600"),
        plain("    ----"),
        row("Name", "Blog"),
        row("Cookie app id", "Blog-cookie"),
        row("Bootstrap id", "APPLICATION-Blog"),
        row("User Experience Monitoring", "capture none"),
        row("Uem Max Beacon Size", "153600"),
        plain("Default Mobile Application:"),
        row("Name", "Default Application"),
        row("Capture mobile lifecycles", "2"),
        row("Capture mobile crashes", "0"),
        row("Capture mobile errors", "1"),
        row("Mobile Max Beacon Size", "153600"),
        plain("    ----"),
        row("Number of mobile applications", "0"),
        plain("Mobile Applications:"),
        plain("    <none>"),
        plain("JS Agent features:"),
        plain("    ver. 99 feature '' mini: plain 3 B"),
        plain("    ver. 1234 feature '' mini: plain 4 B"),
        plain("    ver. 1234 feature 'a' mini: plain 2 B"),
        plain("    ver. 1234 feature '' debug: gzipped " + gzippedSize + " B"),
    };
    // Compares whole vectors, so an added, missing or moved line fails the test as much as a
    // changed one. A new dump line needs its entry at the right place above.
    EXPECT_EQ(expected, log.lines()) << log.joined();
}

TEST_F(ConfigurationLogTest, EmptyListsAndAnApplicationWithoutRanges) {
    WebserverConfiguration config;
    // An empty list of alternative signals drops its row altogether instead of printing one
    // without a value.
    config.uemSensorConfig.monitorSignalNames.set({});
    config.uemSensorConfig.uemApplications.get().push_back(application("Shop", true, true));
    RecordingLog log(util::Log::LOG_DEBUG);
    config.logConfiguration(&log);

    const std::vector<std::string> lines = log.lines();
    EXPECT_FALSE(log.contains("Alternative monitor signals")) << log.joined();
    // Patterns, headers, the IP ranges of Shop and the mobile applications.
    EXPECT_EQ(4u, log.count("7:    <none>")) << log.joined();
    const auto ranges = std::find(lines.begin(), lines.end(), plain("IP ranges:"));
    // Must be fatal: if the header were missing, the next statement would step past the end of the
    // vector.
    ASSERT_NE(lines.end(), ranges) << log.joined();
    EXPECT_EQ(plain("    <none>"), *(ranges + 1));
    // No user agent rule: the next header follows at once.
    const auto rules = std::find(lines.begin(), lines.end(), plain("User Agent Ruleset:"));
    ASSERT_NE(lines.end(), rules) << log.joined();
    EXPECT_EQ(plain("Default UEM Application:"), *(rules + 1));
}

TEST_F(ConfigurationLogTest, WritesNothingUnlessTheDumpCategoryAndTheDebugLevelAreOn) {
    struct Case {
        const char* what;
        uint64_t mask;
        int threshold;
        bool writes;
    };
    // Each condition is switched off once while the other holds. The second row has an additional
    // category on and a finer threshold, neither of which may suppress the dump.
    const Case cases[] = {
        {"category and debug level on", dumpConfig, util::Log::LOG_DEBUG, true},
        {"finest threshold", dumpConfig | rum, util::Log::LOG_FINEST, true},
        {"category off", rum, util::Log::LOG_FINEST, false},
        {"threshold above debug", dumpConfig, util::Log::LOG_NONE, false},
    };
    WebserverConfiguration config;
    fill(config);
    for (const Case& c : cases) {
        startWith(c.mask);
        // A new log for each case, so lines from an earlier case cannot count for a later one.
        RecordingLog log(c.threshold);
        config.logConfiguration(&log);
        // Called directly as well, because this method must check category and level for itself
        // and not rely on the caller above having done so.
        config.getDefaultMobileApplication().logConfiguration(&log);
        EXPECT_EQ(c.writes, !log.empty()) << c.what << "\n" << log.joined();
    }
    // Without a log there is nothing to write to.
    config.logConfiguration(nullptr);
    // The mask left by the last case still has the dump category on, so the missing log is the
    // only reason to write nothing. These calls pass if they return without crashing.
    config.getDefaultUemApplication().logConfiguration(nullptr);
    config.getDefaultMobileApplication().logConfiguration(nullptr);
}

TEST_F(ConfigurationLogTest, ServerTextsAreEscapedAndCut) {
    WebserverConfiguration config;
    const std::string longName(300, 'n');
    // The texts hold a newline, a backslash and an escape character, which could break a log line
    // apart or act on a terminal.
    config.wsSensorConfig.uriRules.set(
        {util::UriRule{pattern("/a\nb\\c", util::UrlPattern::EQUALS, false), pattern("q\x1b", 1, false)}});
    config.userAgentRules.set({agent::configuration::UserAgentRule{
        pattern(std::string(280, 'b'), util::UrlPattern::CONTAINS, false), false, false, false}});
    config.uemSensorConfig.monitorSignalNames.set({"one\ttwo", "corvaLineMonitor"});
    // 300 characters, well past the 256 after which the dump cuts a server text.
    config.uemSensorConfig.defaultMobileApplication.name.set(longName);
    config.uemSensorConfig.jsAgentFeatures[1].mini["\r"].setPlain("x");
    RecordingLog log(util::Log::LOG_DEBUG);
    config.logConfiguration(&log);

    // In the log this reads /a\x0ab\\c: the newline becomes a hex escape and the backslash is
    // doubled, so a literal backslash in the server's text cannot be confused with an escape.
    EXPECT_TRUE(log.contains(row("    URI", "/a\\x0ab\\\\c"))) << log.joined();
    EXPECT_TRUE(log.contains(row("    Query", "q\\x1b"))) << log.joined();
    // Each name is escaped, while the blank that the dump puts between names stays as it is.
    EXPECT_TRUE(log.contains(row("Alternative monitor signals", "one\\x09two corvaLineMonitor"))) << log.joined();
    EXPECT_TRUE(log.contains(row("Name", std::string(256, 'n') + "..."))) << log.joined();
    // Together with the line above this fixes the cut at exactly 256 characters: no run of 257 may
    // appear anywhere in the output.
    EXPECT_FALSE(log.contains(std::string(257, 'n'))) << log.joined();
    // The cut falls on the server's text, not on what the dump adds to it.
    EXPECT_TRUE(log.contains(row("    Pattern", std::string(256, 'b') + ".../contains/case not ignored")))
        << log.joined();
    // Feature names are escaped too; here the name is a single carriage return.
    EXPECT_TRUE(log.contains(plain("    ver. 1 feature '\\x0d' mini: plain 1 B"))) << log.joined();
}

}  // namespace
}  // namespace config
}  // namespace ws
}  // namespace technology

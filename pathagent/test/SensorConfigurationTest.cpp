// The sensor configuration read from runtime-configuration JSON fixtures, and
// its readers while updates swap it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/SensorConfiguration.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"

namespace {

using agent::SensorConfiguration;
using agent::SensorProperties;
using Sensors = std::set<std::string>;

// START below calls webEntry during static initialization, and webEntry reads WEB, so WEB has to
// stay defined ahead of START.
const std::string WEB = SensorConfiguration::WEB_REQUEST_SENSOR_KEY;

// A runtime configuration with these sensor entries (JSON texts).
std::string withEntries(const std::string& entries) {
    // The argument is pasted between the brackets as it is, so callers supply the commas between
    // entries, and empty text gives an empty array. The "other" member stands beside the sensor
    // part to show that unrelated keys do no harm.
    return R"({"other": 1, "knowledgeSensorConfigurations": {"entries": [)" + entries + "]}}";
}

// The web-request sensor's entry with one properties object.
std::string webEntry(const std::string& properties, const std::string& switches = R"("capture": false)") {
    // The properties are also pasted unescaped, so "1, {...}" yields an array of two elements. The
    // default switches turn capture off because the properties default to capture on, which lets a
    // test tell whether the entry's switches were read.
    return R"({"sensorKey": ")" + WEB + R"(", )" + switches + R"(, "sensorProperties": [)" + properties + "]}";
}

// Each entry ends up somewhere different: "a" is enabled and captured, "b" is an entry point, "c"
// has no switches and so lands in none of the three sets, and the web-request sensor is enabled
// and carries a percentage of 5.
const std::string START =
    withEntries(R"({"sensorKey": "a", "enabled": true, "capture": true}, {"sensorKey": "b", "entrypoint": true},)"
                R"({"sensorKey": "c"},)" +
                webEntry(R"({"tessLinePercentage": 5})", R"("enabled": true)"));

struct SensorCase {
    const char* name;
    std::string text;
    // Checks on the configuration after START and then text.
    std::function<void(const SensorConfiguration&)> check;
};

// These are the values START leaves behind. The check serves START itself and also the texts that
// update must reject as a whole, where anything cleared or half applied would show up in one of
// the four readers.
void keepsStart(const SensorConfiguration& configuration) {
    EXPECT_EQ(configuration.getSensors(), (Sensors{"a"}));
    EXPECT_EQ(configuration.getEnabledSensors(), (Sensors{"a", WEB}));
    EXPECT_EQ(configuration.getEntryPointSensors(), (Sensors{"b"}));
    EXPECT_EQ(configuration.getSensorProperties().tessLinePercentage, 5);
}

// Runs one web-request entry through a fresh configuration. The result is returned by value
// because the configuration it was read from ends with this call.
SensorProperties propertiesOf(const std::string& properties) {
    SensorConfiguration configuration;
    configuration.update(nullptr, nullptr, withEntries(webEntry(properties)));
    return configuration.getSensorProperties();
}

TEST(SensorConfiguration, updatesFromTheRuntimeConfiguration) {
    const SensorCase cases[] = {
        {"the start", START, keepsStart},
        {"not JSON", "{\"knowledgeSensorConfigurations\":", keepsStart},
        {"not an object", "[1, 2]", keepsStart},
        {"empty text", "", keepsStart},
        {"without the sensor part", R"({"knowledgeSensorConfiguration": {"entries": []}})", keepsStart},
        {"empty entries clear everything", withEntries(""),
         [](const SensorConfiguration& configuration) {
             EXPECT_TRUE(configuration.getSensors().empty());
             EXPECT_TRUE(configuration.getEnabledSensors().empty());
             EXPECT_TRUE(configuration.getEntryPointSensors().empty());
             // The 5 from START is gone and the default 100000 is back, so an update replaces the
             // properties together with the sets and does not merge into the old ones.
             EXPECT_EQ(configuration.getSensorProperties().tessLinePercentage, 100000);
         }},
        {"the sensor part without entries clears too", R"({"knowledgeSensorConfigurations": {}})",
         [](const SensorConfiguration& configuration) { EXPECT_TRUE(configuration.getEnabledSensors().empty()); }},
        {"only JSON booleans count; bad keys and elements are skipped",
         withEntries(R"({"sensorKey": "s", "enabled": "true", "capture": 1, "entrypoint": null}, 7, "x",)"
                     R"({"sensorKey": "", "enabled": true}, {"enabled": true}, {"sensorKey": 3, "enabled": true},)"
                     R"({"sensorKey": "d", "capture": true}, {"sensorKey": "d", "capture": true})"),
         [](const SensorConfiguration& configuration) {
             // The entries with an empty, a missing and a numeric key all say "enabled": true, so
             // an empty set proves that they were skipped. It also shows that the text "true" on
             // sensor "s" does not count as a boolean.
             EXPECT_TRUE(configuration.getEnabledSensors().empty());
             // The 1 given as "capture" keeps "s" out, and the repeated "d" collapses into one
             // element.
             EXPECT_EQ(configuration.getSensors(), (Sensors{"d"}));
         }},
        {"the second web-request entry wins",
         withEntries(webEntry(R"({"tessLinePercentage": 1})") + "," + webEntry(R"({"tessLinePercentage": 2})")),
         [](const SensorConfiguration& configuration) {
             // Entries are applied in document order, so the later 2 replaces the earlier 1.
             EXPECT_EQ(configuration.getSensorProperties().tessLinePercentage, 2);
         }},
        {"entries of the wrong type", R"({"knowledgeSensorConfigurations": {"entries": {"sensorKey": "a"}}})",
         [](const SensorConfiguration& configuration) { EXPECT_TRUE(configuration.getEnabledSensors().empty()); }},
    };
    for (const SensorCase& c : cases) {
        SCOPED_TRACE(c.name);
        SensorConfiguration configuration;
        // START goes in first so that a kept configuration and a cleared one look different. On a
        // fresh object, empty sets would fit both outcomes. A new object per case keeps the cases
        // independent.
        configuration.update(nullptr, nullptr, START);
        configuration.update(nullptr, nullptr, c.text);
        c.check(configuration);
    }
}

TEST(SensorConfiguration, webRequestPropertiesAndTheirDefaults) {
    // Without properties the entry's own switches are not read.
    SensorConfiguration configuration;
    // This entry has no "sensorProperties" at all, so its "capture": false must leave the default
    // of true in place.
    configuration.update(nullptr, nullptr, withEntries(R"({"sensorKey": ")" + WEB + R"(", "capture": false})"));
    EXPECT_TRUE(configuration.getSensorProperties().capture);
    EXPECT_TRUE(configuration.getSensorProperties().entrypoint);
    // A first element that is not an object counts as none.
    EXPECT_TRUE(propertiesOf(R"(1, {"tessLinePercentage": 3})").capture);

    // Well-typed and wrongly typed members share one object, so a bad member must fall back to its
    // default without spoiling its neighbours. The ccsid of 70000 does not fit in 16 bits and
    // wraps to 70000 - 65536 = 4464.
    const SensorProperties read = propertiesOf(R"({
        "requestHeadersToCapture": ["a", 1, "b"], "responseHeadersToCapture": "x",
        "requestParametersToCapture": ["p"], "captureAllRequestHeaders": true, "captureAllResponseHeaders": "yes",
        "captureAllRequestParameters": true, "writeLoadTestingInfoOnAllResponses": true,
        "tessLinePercentage": 7, "requestParameterCcsid": 70000, "uriRulesWhiteList": true})");
    // This false comes from the switches on the entry around the properties, as webEntry writes
    // them by default. The entry says nothing about "entrypoint", which therefore stays true.
    EXPECT_FALSE(read.capture);
    EXPECT_TRUE(read.entrypoint);
    // The number between the two strings is dropped and the order of the rest is kept. A plain
    // string in place of the array, as for the response headers, gives an empty list.
    EXPECT_EQ(read.requestHeadersToCapture, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(read.responseHeadersToCapture.empty());
    EXPECT_EQ(read.requestParametersToCapture, (std::vector<std::string>{"p"}));
    EXPECT_TRUE(read.captureAllRequestHeaders);
    EXPECT_FALSE(read.captureAllResponseHeaders);
    EXPECT_TRUE(read.captureAllRequestParameters);
    EXPECT_TRUE(read.writeLoadTestingInfoOnAllResponses);
    EXPECT_EQ(read.tessLinePercentage, 7);
    // Kept in 16 bits.
    EXPECT_EQ(read.requestParameterCcsid, 4464);
    EXPECT_TRUE(read.uriRulesWhiteList);
    // An empty object still counts as properties, and the members it lacks take their defaults.
    EXPECT_EQ(propertiesOf("{}").requestParameterCcsid, 1209);
}

TEST(SensorConfiguration, uriRules) {
    const SensorProperties read = propertiesOf(R"({"uriRules": [
        {"uriPattern": "/api", "uriPatternMatch": "starts"},
        {"uriPattern": "/x", "uriPatternMatch": "regex"},
        {"uriPattern": "shop.example", "uriPatternMatch": "withinDomain", "queryStringPattern": "q", "queryStringPatternMatch": "bad"},
        {"uriPattern": "/y", "uriPatternMatch": "regex", "queryStringPattern": "id=", "queryStringPatternMatch": "Contains"},
        {"uriPattern": 5, "uriPatternMatch": "equals"},
        "not an object"]})");
    // A rule survives if at least one of its two patterns is usable. The second has an unknown
    // match word and no query part, the fifth has a numeric pattern and the sixth is not an
    // object, so three of the six remain. The assertion stops the test before the loop could index
    // past the end.
    ASSERT_EQ(read.uriRules.size(), 3u);
    struct Expected {
        std::string uri;
        int uriKind;
        std::string query;
        int queryKind;
    };
    // An unusable side becomes an empty pattern of kind 1, the same kind that "starts" gives. In
    // the second rule the query side is lost to "bad", in the third the uri side to "regex".
    // "Contains" still yields kind 3, so the case of the match word does not matter.
    const Expected expected[] = {{"/api", 1, "", 1}, {"shop.example", 5, "", 1}, {"", 1, "id=", 3}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SensorProperties::UriRule& rule = read.uriRules[i];
        EXPECT_EQ(rule.uriMatcher.getPattern(), expected[i].uri);
        EXPECT_EQ(rule.uriMatcher.getKind(), expected[i].uriKind);
        EXPECT_EQ(rule.queryStringMatcher.getPattern(), expected[i].query);
        EXPECT_EQ(rule.queryStringMatcher.getKind(), expected[i].queryKind);
        // Both sides are checked, including the ones that fell back to an empty pattern, because
        // these rules offer no case switch and must compare case-sensitively against the URL.
        for (const util::UrlPattern* matcher : {&rule.uriMatcher, &rule.queryStringMatcher}) {
            EXPECT_FALSE(matcher->isIgnoreCase());
            EXPECT_EQ(matcher->getTarget(), util::UrlPattern::TARGET_URL);
        }
    }
}

TEST(SensorConfiguration, smartDebugLoggingRules) {
    const SensorProperties read = propertiesOf(R"({"smartDebugLoggingRules": [
        {"id": "no flags", "debugFlags": []},
        {"id": 3, "debugFlags": ["f"]},
        {"debugFlags": ["f"]},
        {"id": "", "debugFlags": ["f", 2, "g"]},
        {"id": "full", "debugFlags": ["h"], "limit": 9,
         "uri": {"pattern": "/Cart", "matcher": "ends", "caseSensitive": false},
         "triggers": {"requestMethod": "POST", "requestSize": {"min": 10}, "requestHeaders": {"a": "1", "b": 2},
                      "responseCode": 500, "responseTimeUs": {"min": 1, "max": "2"}, "responseSize": 4,
                      "proxyTarget": {"pattern": "Up"}, "isInjected": true, "isSubrequest": "true",
                      "isRootPath": false}}]})");
    // A rule needs a string id and at least one flag. The first has no flags, the second a numeric
    // id and the third no id, so they are dropped, while an empty string is accepted as an id.
    ASSERT_EQ(read.smartDebugLoggingRules.size(), 2u);
    const SensorProperties::SmartDebugLoggingRule& plain = read.smartDebugLoggingRules[0];
    EXPECT_EQ(plain.id, "");
    EXPECT_EQ(plain.debugFlags, (std::vector<std::string>{"f", "g"}));
    EXPECT_EQ(plain.limit, 0);
    EXPECT_EQ(plain.uriMatcher.getKind(), 1);
    EXPECT_EQ(plain.uriMatcher.getPattern(), "");
    EXPECT_EQ(plain.requestMethod, "");
    // A bound that was not given reads as -1, which keeps it apart from a real bound of 0.
    EXPECT_EQ(plain.requestSize.min, -1);
    EXPECT_EQ(plain.requestSize.max, -1);
    EXPECT_EQ(plain.responseCode, -1);
    EXPECT_TRUE(plain.requestHeaders.empty());
    EXPECT_FALSE(plain.isInjected.present);

    const SensorProperties::SmartDebugLoggingRule& full = read.smartDebugLoggingRules[1];
    EXPECT_EQ(full.limit, 9);
    // With "caseSensitive" false the pattern itself is stored in lower case, "/Cart" becoming
    // "/cart", in addition to the ignore-case mark.
    EXPECT_EQ(full.uriMatcher.getPattern(), "/cart");
    EXPECT_EQ(full.uriMatcher.getKind(), 2);
    EXPECT_TRUE(full.uriMatcher.isIgnoreCase());
    EXPECT_EQ(full.requestMethod, "POST");
    EXPECT_EQ(full.requestSize.min, 10);
    EXPECT_EQ(full.requestSize.max, -1);
    // A header whose value is not a string keeps its name with an empty value, unlike the flag
    // list above, where the non-string element is dropped.
    EXPECT_EQ(full.requestHeaders, (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
    EXPECT_EQ(full.responseCode, 500);
    EXPECT_EQ(full.responseTimeUs.min, 1);
    // The "2" is text and not a number, so the upper bound counts as not given although the lower
    // one was read. The plain 4 for "responseSize" is not an object, so its minimum is not set
    // either.
    EXPECT_EQ(full.responseTimeUs.max, -1);
    EXPECT_EQ(full.responseSize.min, -1);
    // Without "caseSensitive" the pattern is compared as written; no matcher gives kind 0.
    EXPECT_EQ(full.proxyTarget.getPattern(), "Up");
    EXPECT_FALSE(full.proxyTarget.isIgnoreCase());
    EXPECT_EQ(full.proxyTarget.getKind(), 0);
    EXPECT_TRUE(full.isInjected.present && full.isInjected.value);
    // The text "true" leaves the trigger absent. An explicit false, as for "isRootPath", is
    // present with the value false, so a rule can tell "must not be" from "does not matter".
    EXPECT_FALSE(full.isSubrequest.present);
    EXPECT_TRUE(full.isRootPath.present);
    EXPECT_FALSE(full.isRootPath.value);
    EXPECT_FALSE(full.isSpecialRequest.present);
}

TEST(SensorConfiguration, debugLinesFollowTheirFlag) {
    testsupport::RecordingLog log(util::Log::LOG_DEBUG);
    util::FlagRegistry flags;
    SensorConfiguration configuration;
    configuration.update(&log, &flags, START);
    EXPECT_TRUE(log.empty());
    // The flag is switched on after the first update, so the second one logs only if the flag is
    // consulted anew. The previous value returned by exchange is not needed.
    static_cast<void>(flags.getBoolFlag("debugSensorConfigNative", false)->exchange(true));
    configuration.update(&log, &flags, START);
    EXPECT_EQ(log.count("Sensor configuration:"), 1u);
    EXPECT_TRUE(log.contains("  Sensor[enabled=1, capture=1, entrypoint=0, a]")) << log.joined();
    // Four lines for "a", "b", "c" and the web-request sensor: even "c", which is in none of the
    // sets, is listed.
    EXPECT_EQ(log.count("  Sensor["), 4u);
}

// Readers see one configuration or the other, never a mix.
TEST(SensorConfiguration, readersDuringUpdatesSeeWholeConfigurations) {
    SensorConfiguration configuration;
    const std::string first =
        withEntries(R"({"sensorKey": "a", "capture": true}, {"sensorKey": "b", "capture": true},)" +
                    webEntry(R"({"tessLinePercentage": 1})"));
    // The two texts differ both in their sensors and in their percentage. webEntry leaves capture
    // off, so the web-request sensor stays out of getSensors and the sets to expect are exactly
    // {"a", "b"} and {"c"}.
    const std::string second =
        withEntries(R"({"sensorKey": "c", "capture": true},)" + webEntry(R"({"tessLinePercentage": 2})"));
    // One configuration must be in place before the readers start, or they would count the initial
    // empty set and default percentage as mixed.
    configuration.update(nullptr, nullptr, first);
    std::atomic<bool> stop(false);
    std::atomic<int> mixed(0);
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const Sensors sensors = configuration.getSensors();
                if (sensors != Sensors{"a", "b"} && sensors != Sensors{"c"}) ++mixed;
                // An update may fall between the two reads, so each result is checked by itself.
                // Sensors from one text followed by the percentage of the other are legitimate
                // here.
                const int percentage = configuration.getSensorProperties().tessLinePercentage;
                if (percentage != 1 && percentage != 2) ++mixed;
            }
        });
    }
    // Even rounds apply the second text and odd ones the first, so every round really changes what
    // the readers see.
    for (int i = 0; i < 300; ++i) configuration.update(nullptr, nullptr, i % 2 == 0 ? second : first);
    // The readers loop until this is set, so it has to come before the joins. The joins in turn
    // must finish before the locals that the threads hold by reference go away.
    stop.store(true);
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace

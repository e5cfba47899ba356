// The server's UEM configuration text, over arbitrary bytes: the rules that
// survive reading are usable by the request code that applies them, and a
// parse replaces the whole record: read over a record filled from another
// configuration it gives what it gives on a fresh one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/configuration/UemSettings.h"

namespace {

using agent::configuration::UemSettings;

// Reads the input into a fresh record and into one that first parsed the filled text below, then
// compares both through a text built from their fields. After that a copy of the fresh record is
// put to work: its matchers, address ranges and patterns run against fixed samples. The filled
// text sets values in the default, application and detection parts, so that something is there for
// the second parse to replace.
const char* const FILLED =
    "{\"revision\":12,\"defaultRUMConfiguration\":{\"enabled\":true,\"injectionMode\":\"Automatic\","
    "\"injectionPercentage\":50000},\"applicationConfigurations\":[{\"applicationId\":\"shop\","
    "\"applicationMEId\":\"APPLICATION-1\",\"uemSettings\":{\"rumEnabled\":true,\"injectionStrategy\":\"dual\","
    "\"injectionRules\":[{\"matcher\":\"Starts\",\"uriPattern\":\"/Shop\",\"behavior\":\"BeforeSpecificHtml\","
    "\"htmlPattern\":\"<head>\"}],\"ipWhitelist\":true,\"ipRestrictions\":[{\"address\":\"IAIKAAAAAAAAAAAAAAAAAA==\","
    "\"subnetmask\":\"////AAAAAAAAAAAAAAAAAA==\"}],\"tagAttributes\":{\"a\":\"x\"},\"jsAgentVersion\":7,"
    "\"uemBeaconMaxSize\":1024}}],\"detectionConfiguration\":{\"createPerHostname\":true,\"detectionRules\":["
    "{\"targetServicePattern\":\"shop\",\"filterConfig\":{\"domain\":\"example.com\",\"domainMatch\":"
    "\"withinDomain\"}}]}}";

// Runs each rule of one application the way a request would. The answers are dropped, since they
// depend on the input; only a matcher of kind 0 or a crash counts as a failure.
void exercise(const UemSettings::ApplicationConfig& application) {
    for (const auto& rule : application.injectionRules.getRules()) {
        if (rule.matcher.getKind() == 0) std::abort();
        rule.matcher.matches("/index.html?a=b");
    }
    for (const auto& range : application.ipRestrictions) range.contains(util::String("10.0.0.1"));
    for (const auto& matcher : application.browserMatchers) {
        for (const auto& pattern : matcher.patterns) pattern.matches("Mozilla/5.0 Firefox/115.0");
    }
}

// What the request layer takes from an application, as one text.
std::string fingerprint(const UemSettings::ApplicationConfig& application) {
    // The newline after each field keeps neighbours apart: without it "ab" followed by "c" would
    // read the same as "a" followed by "bc".
    std::string text = application.applicationId + '\n' + application.applicationMEId + '\n' +
                       application.initFeatureHash + '\n' + application.featureHash + '\n' + application.agentOptions +
                       '\n' + application.agentLocation + '\n' + application.debugAgentLocation + '\n' +
                       application.domain + '\n' + application.beaconPath + '\n' + application.cookieAppId + '\n' +
                       application.etagSuffix + '\n' + application.jsAgentFilename + '\n' +
                       application.jsAgentFilenameDebug + '\n';
    // The braced list needs one element type, hence the casts to std::int64_t. Injection rules and
    // browser matchers enter only by their number, so a difference inside one of them does not
    // show here.
    for (std::int64_t number :
         {std::int64_t{application.enabled}, std::int64_t{application.injectionMode},
          std::int64_t{application.ipBlockMode}, std::int64_t{application.ignoreDoNotTrack},
          std::int64_t{application.browserWhitelist}, std::int64_t{application.injectionPercentage},
          std::int64_t{application.injectionStrategy}, std::int64_t{application.healthCheckEnabled},
          std::int64_t{application.captureServerSide}, std::int64_t{application.secureStateCookie},
          std::int64_t{application.suppressStateCookie}, std::int64_t{application.prependJsAgentCore},
          application.jsAgentVersion, application.uemBeaconMaxSize,
          static_cast<std::int64_t>(application.injectionRules.getRules().size()),
          static_cast<std::int64_t>(application.browserMatchers.size())}) {
        text += std::to_string(number) + ',';
    }
    // Ranges and tag attributes go in with their content and in stored order, so a changed order
    // counts as a difference too.
    for (const auto& range : application.ipRestrictions) text += range.toString() + ',';
    for (const auto& attribute : application.tagAttributes) text += attribute.first + '=' + attribute.second + ',';
    return text;
}

// Joins the revision, the default configuration and the applications in their order. Detection
// rules are only counted: one rule left from the filled text beside none in the fresh record would
// end the texts in 1 and 0.
std::string fingerprint(const UemSettings& settings) {
    std::string text = std::to_string(settings.revision) + '\n' + fingerprint(settings.defaultRumConfiguration);
    for (const auto& application : settings.applicationConfigurations) text += '\n' + fingerprint(application);
    return text + '\n' + std::to_string(settings.serviceDetectionConfiguration.detectionRules.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    UemSettings settings;
    settings.parse(text);
    UemSettings reused;
    reused.parse(FILLED);
    // Must follow the filled parse on the same object; on an untouched record the comparison would
    // prove nothing about replacement.
    reused.parse(text);
    if (fingerprint(reused) != fingerprint(settings)) std::abort();
    // The rules are run from a copy, so matchers and patterns must still work after the record
    // holding them was copied.
    const UemSettings copy = settings;
    exercise(copy.defaultRumConfiguration);
    for (const auto& application : copy.applicationConfigurations) exercise(application);
    for (const auto& rule : copy.serviceDetectionConfiguration.detectionRules) {
        // Detection filters are held to the same rule as injection matchers: kind 0 must not be
        // stored.
        if (rule.filter.getKind() == 0) std::abort();
        rule.filter.matches("https://shop.example.com/cart");
    }
    return 0;
}

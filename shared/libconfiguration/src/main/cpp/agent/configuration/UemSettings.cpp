/*
 * Turns the server's UEM configuration text into a settings record. UemSettings::parse resets the
 * record, parses the text once and passes the JSON root to one reader per section. The default
 * application and the listed ones go through the same readApplicationConfig, which takes plain
 * members from three tables and hands lists to their own readers. List readers drop a bad entry
 * and carry on, so one faulty rule does not cost the rest of the configuration. The readers borrow
 * the JSON tree, which lives only until parse returns.
 */
#include "agent/configuration/UemSettings.h"

#include <memory>

#include "JSONValue.h"
#include "agent/configuration/JsonMemberReaders.h"

namespace agent {
namespace configuration {

namespace {

using ApplicationConfig = UemSettings::ApplicationConfig;
using technology::ws::config::BrowserMatcher;

// The plain members of a settings object, with their value when missing.
struct StringMember {
    const char* name;
    std::string ApplicationConfig::*field;
};
// whenMissing is spelled out per row because the reader overwrites the field even when the member
// is absent, so the initial value of the field does not survive. Keep the two in step when
// changing a default.
struct BoolMember {
    const char* name;
    bool ApplicationConfig::*field;
    bool whenMissing;
};
struct Int64Member {
    const char* name;
    std::int64_t ApplicationConfig::*field;
    std::int64_t whenMissing;
};

// A plain string member needs only a row here and its field. An absent one becomes the empty
// string, also where the target held a value before.
const StringMember STRING_MEMBERS[] = {
    {"initFeatureHash", &ApplicationConfig::initFeatureHash},
    {"featureHash", &ApplicationConfig::featureHash},
    {"agentOptions", &ApplicationConfig::agentOptions},
    {"agentLocation", &ApplicationConfig::agentLocation},
    {"debugAgentLocation", &ApplicationConfig::debugAgentLocation},
    {"domain", &ApplicationConfig::domain},
    {"beaconPath", &ApplicationConfig::beaconPath},
    {"cookieAppId", &ApplicationConfig::cookieAppId},
    {"etagSuffix", &ApplicationConfig::etagSuffix},
    {"jsAgentFilename", &ApplicationConfig::jsAgentFilename},
    {"jsAgentFilenameDebug", &ApplicationConfig::jsAgentFilenameDebug},
};

// captureServerSide and prependJsAgentCore are the two that are on unless the server turns them
// off.
const BoolMember BOOL_MEMBERS[] = {
    {"ignoreDoNotTrack", &ApplicationConfig::ignoreDoNotTrack, false},
    {"browserWhitelist", &ApplicationConfig::browserWhitelist, false},
    {"injectionPercentageBlocksServerSide", &ApplicationConfig::injectionPercentageBlocksServerSide, false},
    {"alwaysInjectDespitePercentage", &ApplicationConfig::alwaysInjectDespitePercentage, false},
    {"healthCheckEnabled", &ApplicationConfig::healthCheckEnabled, false},
    {"captureServerSide", &ApplicationConfig::captureServerSide, true},
    {"secureStateCookie", &ApplicationConfig::secureStateCookie, false},
    {"suppressStateCookie", &ApplicationConfig::suppressStateCookie, false},
    {"prependJsAgentCore", &ApplicationConfig::prependJsAgentCore, true},
};

const Int64Member INT64_MEMBERS[] = {
    {"jsAgentVersion", &ApplicationConfig::jsAgentVersion, 0},
    {"uemBeaconMaxSize", &ApplicationConfig::uemBeaconMaxSize, ApplicationConfig::DEFAULT_BEACON_MAX_SIZE},
};

const char INITIAL_FEATURE_HASH[] = "IC";

// Accepts null so that the result of child() can be passed on without a check of its own.
bool isObject(const JSONValue* value) { return value != nullptr && value->isObject(); }

// The pattern of a rule entry: a known kind in "matcher" and the string member
// textName, applied to the whole text; false when either is missing.
bool readEntryPattern(const JSONValue* entry, const char* textName, bool ignoreCase, util::UrlPattern& pattern) {
    const int kind = getJsonMatchType(entry, "matcher");
    bool found = false;
    const std::string text = getJsonString(entry, textName, found);
    // Both members are read before the test, and the pattern is not touched on failure. An empty
    // but present text is accepted, since only found and the kind are checked.
    if (kind == 0 || !found) return false;
    pattern.set(text, kind, ignoreCase, util::UrlPattern::TARGET_URL);
    return true;
}

// Case is ignored unless an entry sets "caseSensitive" to true. An entry without a usable pattern
// is left out while its neighbours stay.
std::vector<util::UrlPattern> readNamePatterns(const JSONValue* patterns) {
    std::vector<util::UrlPattern> list;
    for (const JSONValue* element : getJsonObjectElements(patterns)) {
        util::UrlPattern pattern;
        if (readEntryPattern(element, "pattern", !getJsonBool(element, false, "caseSensitive"), pattern)) {
            list.push_back(std::move(pattern));
        }
    }
    return list;
}

}  // namespace

void UemSettings::parse(const std::string& jsonText) {
    *this = UemSettings();
    const std::unique_ptr<JSONValue> root = parseJsonObject(jsonText);
    // Returning here keeps revision at 0, which callers can tell from the -1 of a readable text
    // without a revision.
    if (root == nullptr) return;
    readRumConfigurations(*this, root.get());
    readServiceDetectionConfiguration(serviceDetectionConfiguration, root.get());
    readGlobalUemConfiguration(globalUemConfiguration, root.get());
    uemDebugSettings.readJson(root.get());
    revision = getJsonInt64(root.get(), -1, "revision");
}

void readRumConfigurations(UemSettings& target, const JSONValue* uemConfiguration) {
    // The reset comes before the object check, so a missing configuration clears old applications
    // instead of leaving them in force.
    target.defaultRumConfiguration = ApplicationConfig();
    target.applicationConfigurations.clear();
    if (!isObject(uemConfiguration)) return;

    readApplicationConfig(target.defaultRumConfiguration, uemConfiguration->child("defaultRUMConfiguration"));

    for (const JSONValue* element : getJsonObjectElements(uemConfiguration->child("applicationConfigurations"))) {
        ApplicationConfig application;
        // Set before the settings are read, because readApplicationConfig returns early when
        // "uemSettings" is absent. Such an application is still listed and enabled, with the
        // default values of the record; the default application in the same case stays disabled.
        application.enabled = true;
        application.applicationId = getJsonStringOrEmpty(element, "applicationId");
        application.applicationMEId = getJsonStringOrEmpty(element, "applicationMEId");
        readApplicationConfig(application, element->child("uemSettings"));
        target.applicationConfigurations.push_back(std::move(application));
    }
}

void readApplicationConfig(ApplicationConfig& target, const JSONValue* settings) {
    // The early return leaves the whole target as it is, so not even the initial feature hash is
    // filled in.
    if (!isObject(settings)) return;

    for (const StringMember& member : STRING_MEMBERS)
        target.*member.field = getJsonStringOrEmpty(settings, member.name);
    for (const BoolMember& member : BOOL_MEMBERS) {
        target.*member.field = getJsonBool(settings, member.whenMissing, member.name);
    }
    for (const Int64Member& member : INT64_MEMBERS) {
        target.*member.field = getJsonInt64(settings, member.whenMissing, member.name);
    }
    // Must follow the string loop, which leaves an absent hash empty. A hash sent as an empty
    // string is replaced too.
    if (target.initFeatureHash.empty()) target.initFeatureHash = INITIAL_FEATURE_HASH;

    target.enabled = getJsonBoolOrFallback(settings, true, "enabled", "rumEnabled");
    target.injectionMode = getJsonInjectionMode(settings, "injectionMode");
    // The JSON member has the opposite sense: "ipWhitelist" true gives block mode false, and a
    // missing member gives block mode true, so the listed ranges are then the excluded ones.
    target.ipBlockMode = !getJsonBool(settings, false, "ipWhitelist");
    // Without the member the value is ALL_VISITS, the same as in a default-constructed record.
    target.injectionPercentage = getJsonInt(settings, UemVolatileSettings::ALL_VISITS, "injectionPercentage");
    target.injectionStrategy = getJsonInjectionStrategy(settings, "injectionStrategy");
    // The four readers below accept the null that an absent member gives, and their results
    // replace the old lists, so nothing is appended to earlier entries.
    target.injectionRules = readInjectionRules(settings->child("injectionRules"));
    target.ipRestrictions = readIpRestrictions(settings->child("ipRestrictions"));
    target.browserMatchers = readBrowserMatchers(settings->child("browserMatcherV2"));
    target.tagAttributes = readTagAttributes(settings->child("tagAttributes"));
}

uem::InjectionRules readInjectionRules(const JSONValue* rules) {
    uem::InjectionRules list;
    for (const JSONValue* element : getJsonObjectElements(rules)) {
        util::UrlPattern matcher;
        // URI patterns are matched with regard to case, unlike browser name patterns, which ignore
        // it by default. Only the pattern decides whether a rule is kept; a missing "htmlPattern"
        // just gives an empty string.
        if (!readEntryPattern(element, "uriPattern", false, matcher)) continue;
        list.add(matcher, uem::InjectionBehavior(getJsonInjectionBehaviorKind(element, "behavior"),
                                                 getJsonStringOrEmpty(element, "htmlPattern")));
    }
    return list;
}

std::vector<util::IpRange> readIpRestrictions(const JSONValue* restrictions) {
    std::vector<util::IpRange> list;
    for (const JSONValue* element : getJsonObjectElements(restrictions)) {
        // The three buffers start uninitialised, so each may be used only after its own reader has
        // returned true.
        unsigned char address[16];
        unsigned char mask[16];
        unsigned char addressTo[16];
        if (!getJsonAddress16(element, "address", address)) continue;
        const bool hasMask = getJsonAddress16(element, "subnetmask", mask);
        const bool hasAddressTo = getJsonAddress16(element, "addressTo", addressTo);
        if (hasMask && !hasAddressTo) {
            list.push_back(util::IpRange::subnet(address, mask));
        } else if (hasAddressTo && !hasMask) {
            list.push_back(util::IpRange::range(address, addressTo));
        }
    }
    return list;
}

std::vector<BrowserMatcher> readBrowserMatchers(const JSONValue* matchers) {
    std::vector<BrowserMatcher> list;
    for (const JSONValue* element : getJsonObjectElements(matchers)) {
        // No object entry is dropped here: a missing version becomes NO_VERSION_BOUND, and a
        // matcher whose patterns were all unusable is kept with an empty pattern list.
        list.emplace_back(getJsonVersionComparator(element, "versionComparator"),
                          getJsonStringOrEmpty(element, "versionPrefix"),
                          getJsonInt(element, BrowserMatcher::NO_VERSION_BOUND, "version"),
                          readNamePatterns(element->child("patterns")));
    }
    return list;
}

std::map<std::string, std::string> readTagAttributes(const JSONValue* attributes) {
    return readJsonStringMap(attributes);
}

}  // namespace configuration
}  // namespace agent

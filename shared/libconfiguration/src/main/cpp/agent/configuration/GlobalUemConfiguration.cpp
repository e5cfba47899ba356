/*
 * Fills the application-independent settings from the server's JSON. The target is reset first,
 * then each member is read by a typed reader that supplies a default when the member is missing or
 * of another kind. The mode flag is fetched once and decides the defaults of the session state and
 * application detection members. The switch for all headers is applied after the separate request
 * and response switches because it overrides them, and the user agent rules are appended last.
 */
#include "agent/configuration/GlobalUemConfiguration.h"

#include "JSONValue.h"
#include "agent/OrdwinModeFlag.h"
#include "agent/configuration/JsonMemberReaders.h"

namespace agent {
namespace configuration {

namespace {

// Maps a version number to its enumerator. Any number other than 1, 2 or 3 selects the caller's
// choice, so 7 gives the same result as a missing member, which the caller passes as 0.
SessionStateFormat::Enum sessionStateFormat(std::int32_t version, SessionStateFormat::Enum otherwise) {
    switch (version) {
        case 1:
            return SessionStateFormat::VERSION_1;
        case 2:
            return SessionStateFormat::VERSION_2;
        case 3:
            return SessionStateFormat::VERSION_3;
        default:
            return otherwise;
    }
}

UserAgentRule readUserAgentRule(const JSONValue* object) {
    UserAgentRule rule;
    rule.ignoreRestrictions = getJsonBool(object, false, "ignoreRestrictions");
    rule.disableAllRUM = getJsonBool(object, false, "disableAllRUM");
    rule.healthcheck = getJsonBool(object, false, "healthcheck");
    // The JSON member says whether case matters, but the pattern receives the negated value, so a
    // missing member passes true. A missing or unknown match word passes 0 as the kind.
    rule.pattern.set(getJsonStringOrEmpty(object, "pattern"), getJsonMatchType(object, "match"),
                     !getJsonBool(object, false, "matchCaseSensitive"), util::UrlPattern::TARGET_URL);
    return rule;
}

}  // namespace

void readGlobalUemConfiguration(GlobalUemConfiguration& target, const JSONValue* uemConfiguration) {
    // The reset comes before both early returns, so unusable input leaves defaults rather than the
    // values of an earlier reading. It also empties the rule list, to which the loop below only
    // appends.
    target = GlobalUemConfiguration();
    if (uemConfiguration == nullptr || !uemConfiguration->isObject()) return;
    const JSONValue* global = uemConfiguration->child("globalUemConfiguration");
    if (global == nullptr || !global->isObject()) return;

    const bool classicMode = isOrdwinModeFlagSet();
    target.hostDetectionHeaders = getJsonStringList(global, "hostDetectionHeaders");
    target.clientIpDetectionHeaders = getJsonStringList(global, "clientIPDetectionHeaders");
    target.captureRequestHeaders = getJsonStringList(global, "captureRequestHeaders");
    target.captureResponseHeaders = getJsonStringList(global, "captureResponseHeaders");
    target.captureAllRequestHeaders = getJsonBool(global, false, "captureAllRequestHeaders");
    target.captureAllResponseHeaders = getJsonBool(global, false, "captureAllResponseHeaders");
    target.jsAgentUrl = getJsonStringOrEmpty(global, "jsAgentUrl");
    target.jsAgentDebugUrl = getJsonStringOrEmpty(global, "jsAgentDebugUrl");
    target.jsAgentBootstrapUri = getJsonStringOrEmpty(global, "jsAgentBootstrapUri");
    target.jsAgentDebugBootstrapUri = getJsonStringOrEmpty(global, "jsAgentDebugBootstrapUri");
    target.beaconUrl = getJsonStringOrEmpty(global, "beaconUrl");
    target.beaconUrls = getJsonStringList(global, "beaconUrls");
    target.useNewCookies = getJsonBool(global, false, "useNewVemorCookies");
    target.injectionPreventingHeaders = getJsonStringList(global, "injectionPreventingHeaders");
    target.injectionPreventingRequestUriSuffixes = getJsonStringList(global, "injectionPreventingRequestURISuffixes");
    // Defaults to true, as in the struct, so only an explicit false turns it off.
    target.sendJsAgentCompressed = getJsonBool(global, true, "sendJavaScriptAgentCompressed");
    target.captureBeaconRequestHeaders = getJsonStringList(global, "captureBeaconRequestHeaders");
    target.captureBeaconCookies = getJsonStringList(global, "captureBeaconCookies");
    // The default 0 is not a known version, so a missing member falls through to the choice made
    // by mode: VERSION_2 when the flag is set, VERSION_1 otherwise. An explicit 3 gives VERSION_3
    // in both modes.
    target.sessionStateFormat =
        sessionStateFormat(getJsonInt(global, 0, "sessionStateVersion"),
                           classicMode ? SessionStateFormat::VERSION_2 : SessionStateFormat::VERSION_1);
    target.sessionStateContainsServerId = getJsonBool(global, !classicMode, "sessionStateContainsServerId");
    target.detectApplicationsDespiteInactiveSensor =
        getJsonBool(global, classicMode, "detectApplicationsDespiteInactiveSensor");

    // Can only turn the two switches on, and must follow their own reads, which would otherwise
    // overwrite it. With captureAllRequestHeaders false and captureAllHeaders true, both end up
    // true; when it is false or missing, both keep what was read.
    if (getJsonBool(global, false, "captureAllHeaders")) {
        target.captureAllRequestHeaders = true;
        target.captureAllResponseHeaders = true;
    }

    // Rules keep the order of the JSON array, and elements that are not objects are skipped.
    for (const JSONValue* element : getJsonObjectElements(global->child("userAgentRules"))) {
        target.userAgentRules.push_back(readUserAgentRule(element));
    }
}

}  // namespace configuration
}  // namespace agent

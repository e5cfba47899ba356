/*
 * Fills a SensorProperties record from the server's JSON. parseSensorProperties resets the record,
 * steps down to the first properties object and reads the plain members, each with its own
 * default; the two rule readers then append to the record's lists. Each rule is built in a local
 * first, so an unusable element leaves no trace in the list.
 */
#include "agent/SensorProperties.h"

#include "JSONValue.h"
#include "agent/configuration/JsonMemberReaders.h"

namespace agent {

namespace {

using namespace agent::configuration;

// Matchers read here compare the whole text.
constexpr int WHOLE_TEXT = util::UrlPattern::TARGET_URL;

// Yields null for a null or non-object parent, so lookups can be chained and tested once at the
// end.
const JSONValue* memberOf(const JSONValue* object, const char* key) {
    return object != nullptr && object->isObject() ? object->child(key) : nullptr;
}

// A case-sensitive matcher from a pattern member and its match type; false
// (matcher untouched) when the pattern is not a text or the type is unknown.
bool readRuleMatcher(const JSONValue* rule, const char* patternKey, const char* matchKey, util::UrlPattern& matcher) {
    bool found = false;
    const std::string pattern = getJsonString(rule, patternKey, found);
    const int kind = getJsonMatchType(rule, matchKey);
    if (!found || kind == 0) return false;
    // The third argument means "ignore case", as the negated flag in readPatternMatcher shows;
    // false makes these rules case-sensitive.
    matcher.set(pattern, kind, false, WHOLE_TEXT);
    return true;
}

// Keeps an explicit false apart from a missing member: "isInjected": false gives present = true
// and value = false.
void readOptionalFlag(const JSONValue* object, const char* key, SensorProperties::OptionalFlag& flag) {
    JsonBoolMember member;
    readJsonBool(object, key, member);
    flag.present = member.found;
    flag.value = member.value;
}

void readUriRules(const JSONValue* properties, std::vector<SensorProperties::UriRule>& rules) {
    for (const JSONValue* element : getJsonObjectElements(memberOf(properties, "uriRules"))) {
        SensorProperties::UriRule rule;
        const bool uriSet = readRuleMatcher(element, "uriPattern", "uriPatternMatch", rule.uriMatcher);
        // Both matchers are read before the test below; joining the two calls with || would skip
        // this one whenever the URI pattern was set.
        const bool querySet =
            readRuleMatcher(element, "queryStringPattern", "queryStringPatternMatch", rule.queryStringMatcher);
        // One usable pattern is enough; the other matcher then keeps its default state.
        if (uriSet || querySet) rules.push_back(rule);
    }
}

void readSmartDebugLoggingRules(const JSONValue* properties,
                                std::vector<SensorProperties::SmartDebugLoggingRule>& rules) {
    for (const JSONValue* element : getJsonObjectElements(memberOf(properties, "smartDebugLoggingRules"))) {
        SensorProperties::SmartDebugLoggingRule rule;
        bool hasId = false;
        rule.id = getJsonString(element, "id", hasId);
        if (!hasId) continue;
        rule.uriMatcher = readPatternMatcher(element, "uri");
        rule.debugFlags = getJsonStringList(element, "debugFlags");
        // A rule that switches no flag on would have no effect, so it is dropped like one without
        // an id.
        if (rule.debugFlags.empty()) continue;
        rule.limit = getJsonInt(element, 0, "limit");
        const JSONValue* triggers = memberOf(element, "triggers");
        // Triggers are optional: without them the rule is still stored, with ranges and response
        // code at -1 and the flags not present.
        if (triggers != nullptr) {
            rule.requestMethod = getJsonStringOrEmpty(triggers, "requestMethod");
            rule.requestSize = readRange(triggers, "requestSize");
            rule.requestHeaders = getJsonStringMap(triggers, "requestHeaders");
            rule.responseCode = getJsonInt(triggers, -1, "responseCode");
            rule.responseTimeUs = readRange(triggers, "responseTimeUs");
            rule.responseSize = readRange(triggers, "responseSize");
            rule.responseHeaders = getJsonStringMap(triggers, "responseHeaders");
            rule.proxyTarget = readPatternMatcher(triggers, "proxyTarget");
            readOptionalFlag(triggers, "isInjected", rule.isInjected);
            readOptionalFlag(triggers, "isSubrequest", rule.isSubrequest);
            readOptionalFlag(triggers, "isSpecialRequest", rule.isSpecialRequest);
            readOptionalFlag(triggers, "isRootPath", rule.isRootPath);
        }
        rules.push_back(std::move(rule));
    }
}

}  // namespace

SensorProperties::Range readRange(const JSONValue* object, const char* key) {
    SensorProperties::Range range;
    const JSONValue* value = memberOf(object, key);
    // The two bounds are independent: {"min": 100} gives 100 and -1, a range with only its lower
    // end given.
    if (value == nullptr) return range;
    range.min = getJsonInt(value, -1, "min");
    range.max = getJsonInt(value, -1, "max");
    return range;
}

// Unlike readRuleMatcher, this reports no failure: a missing pattern is passed on as an empty
// text.
util::UrlPattern readPatternMatcher(const JSONValue* object, const char* key) {
    util::UrlPattern matcher;
    const JSONValue* value = memberOf(object, key);
    if (value == nullptr) return matcher;
    // A missing "caseSensitive" counts as true and is negated below, because set expects the
    // opposite flag.
    const bool caseSensitive = getJsonBool(value, true, "caseSensitive");
    matcher.set(getJsonStringOrEmpty(value, "pattern"), getJsonMatchType(value, "matcher"), !caseSensitive, WHOLE_TEXT);
    return matcher;
}

void parseSensorProperties(SensorProperties& record, const JSONValue* entry) {
    // The reset comes first so that the early returns leave plain defaults and nothing from an
    // earlier configuration.
    record = SensorProperties();
    const JSONValue* list = memberOf(entry, "sensorProperties");
    if (list == nullptr || !list->isArray()) return;
    // The cast selects the lookup by index; a bare 0 could also be taken as a null key pointer.
    // Further elements are ignored.
    const JSONValue* properties = list->child(static_cast<std::size_t>(0));
    if (properties == nullptr || !properties->isObject()) return;
    // These two belong to the entry itself, yet they are read only once a properties object was
    // found. An entry with "capture": false and no such object keeps capture at true.
    record.capture = getJsonBool(entry, true, "capture");
    record.entrypoint = getJsonBool(entry, true, "entrypoint");
    record.requestHeadersToCapture = getJsonStringList(properties, "requestHeadersToCapture");
    record.responseHeadersToCapture = getJsonStringList(properties, "responseHeadersToCapture");
    record.requestParametersToCapture = getJsonStringList(properties, "requestParametersToCapture");
    record.captureAllRequestHeaders = getJsonBool(properties, false, "captureAllRequestHeaders");
    record.captureAllResponseHeaders = getJsonBool(properties, false, "captureAllResponseHeaders");
    record.captureAllRequestParameters = getJsonBool(properties, false, "captureAllRequestParameters");
    record.writeLoadTestingInfoOnAllResponses = getJsonBool(properties, false, "writeLoadTestingInfoOnAllResponses");
    // The fallbacks here repeat the member initialisers of the struct; change both together, or a
    // missing member and a missing object would give different values.
    record.tessLinePercentage = getJsonInt(properties, 100000, "tessLinePercentage");
    // The server's number is kept in 16 bits, as the protocol's CCSIDs are.
    record.requestParameterCcsid = static_cast<std::uint16_t>(getJsonInt64(properties, 1209, "requestParameterCcsid"));
    record.uriRulesWhiteList = getJsonBool(properties, false, "uriRulesWhiteList");
    readUriRules(properties, record.uriRules);
    readSmartDebugLoggingRules(properties, record.smartDebugLoggingRules);
}

}  // namespace agent

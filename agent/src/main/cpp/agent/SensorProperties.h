// What the server configures for the web-request sensor: headers and
// parameters to capture, URI rules, smart debug-logging rules and a few
// switches. A plain value, parsed by the sensor configuration from the
// sensor's entry and handed out as a copy to whoever rebuilds the webserver
// configuration; it is never shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/UriRule.h"
#include "util/UrlPattern.h"

class JSONValue;

namespace agent {

struct SensorProperties {
    // Both -1 when not given.
    struct Range {
        std::int32_t min = -1;
        std::int32_t max = -1;
    };

    // Both false when not given.
    struct OptionalFlag {
        bool present = false;
        bool value = false;
    };

    using UriRule = util::UriRule;

    struct SmartDebugLoggingRule {
        std::string id;
        util::UrlPattern uriMatcher;
        // Never empty in a stored rule.
        std::vector<std::string> debugFlags;
        std::int32_t limit = 0;
        std::string requestMethod;
        Range requestSize;
        std::map<std::string, std::string> requestHeaders;
        std::int32_t responseCode = -1;
        Range responseTimeUs;
        Range responseSize;
        std::map<std::string, std::string> responseHeaders;
        util::UrlPattern proxyTarget;
        OptionalFlag isInjected;
        OptionalFlag isSubrequest;
        OptionalFlag isSpecialRequest;
        OptionalFlag isRootPath;
    };

    bool capture = true;
    bool entrypoint = true;
    std::vector<std::string> requestHeadersToCapture;
    std::vector<std::string> responseHeadersToCapture;
    std::vector<std::string> requestParametersToCapture;
    bool captureAllRequestHeaders = false;
    bool captureAllResponseHeaders = false;
    bool captureAllRequestParameters = false;
    bool writeLoadTestingInfoOnAllResponses = false;
    bool uriRulesWhiteList = false;
    std::vector<UriRule> uriRules;
    std::int32_t tessLinePercentage = 100000;
    std::uint16_t requestParameterCcsid = 1209;
    std::vector<SmartDebugLoggingRule> smartDebugLoggingRules;
};

// Resets record to its defaults, then reads the first element of the entry's
// "sensorProperties" (when it is an object). Members of the wrong JSON type
// take their defaults; elements of the wrong type are skipped. Never throws
// for any JSON.
void parseSensorProperties(SensorProperties& record, const JSONValue* entry);
// The range object under key: "min" and "max", each -1 when missing or not a number.
SensorProperties::Range readRange(const JSONValue* object, const char* key);
// The pattern object under key ({"pattern", "matcher", "caseSensitive"});
// a default matcher when it is absent.
util::UrlPattern readPatternMatcher(const JSONValue* object, const char* key);

}  // namespace agent

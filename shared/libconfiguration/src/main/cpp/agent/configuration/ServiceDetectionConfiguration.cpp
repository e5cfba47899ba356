/*
 * Rebuilds the service detection settings from the parsed UEM JSON, starting from a reset value so
 * that nothing of an earlier configuration survives. Each rule is read into a local record and
 * joins the list only when readRule accepts it.
 */
#include "agent/configuration/ServiceDetectionConfiguration.h"

#include "JSONValue.h"
#include "agent/configuration/JsonMemberReaders.h"

namespace agent {
namespace configuration {

namespace {

bool readRule(const JSONValue* object, ServiceDetectionRule& rule) {
    bool found = false;
    rule.targetServicePattern = getJsonString(object, "targetServicePattern", found);
    if (!found) return false;
    const JSONValue* filter = object->child("filterConfig");
    if (filter == nullptr || !filter->isObject()) return false;
    const std::string domain = getJsonString(filter, "domain", found);
    const int kind = getJsonMatchType(filter, "domainMatch");
    if (!found || kind == 0) return false;
    // A missing or unknown "target" (0) does not drop the rule: a WITHIN_DOMAIN match then looks
    // at the domain, the other kinds at the URL.
    int target = getJsonDetectionTarget(filter, "target");
    if (target == 0) {
        target =
            kind == util::UrlPattern::WITHIN_DOMAIN ? util::UrlPattern::TARGET_DOMAIN : util::UrlPattern::TARGET_URL;
    }
    // The pattern takes "ignore case", the inverse of the JSON member, so a rule without
    // "caseSensitive" ignores case.
    rule.filter.set(domain, kind, !getJsonBool(filter, false, "caseSensitive"), target);
    return true;
}

}  // namespace

void readServiceDetectionConfiguration(ServiceDetectionConfiguration& target, const JSONValue* uemConfiguration) {
    target = ServiceDetectionConfiguration();
    if (uemConfiguration == nullptr || !uemConfiguration->isObject()) return;
    const JSONValue* detection = uemConfiguration->child("detectionConfiguration");
    if (detection == nullptr || !detection->isObject()) return;

    target.createPerHostname = getJsonBool(detection, false, "createPerHostname");
    for (const JSONValue* element : getJsonObjectElements(detection->child("detectionRules"))) {
        ServiceDetectionRule rule;
        if (readRule(element, rule)) target.detectionRules.push_back(std::move(rule));
    }
}

}  // namespace configuration
}  // namespace agent

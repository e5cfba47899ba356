/*
 * Builds the per-application settings, the default application's settings and the naming rules
 * from one JSON text, then answers lookups by id. Parsing discards the previous state first, so
 * text that is not a JSON object leaves the object freshly constructed. Everything is copied out
 * of the document, which is freed when parsing ends.
 */
#include "agent/configuration/MobileRumSettings.h"

#include "JSONValue.h"
#include "agent/configuration/JsonMemberReaders.h"

namespace agent {
namespace configuration {

void MobileRumSettings::parse(const std::string& jsonText) {
    *this = MobileRumSettings();
    const std::unique_ptr<JSONValue> root = parseJsonObject(jsonText);
    if (root == nullptr) return;

    for (const JSONValue* element : getJsonObjectElements(root->child("mobileRUMConfigs"))) {
        MobileAppSettings settings;
        readMobileAppSettings(settings, element);
        // The first entry for an id wins.
        applications_.emplace(getJsonStringOrEmpty(element, "applicationId"), settings);
    }

    const JSONValue* defaultApplication = root->child("defaultApplication");
    if (defaultApplication != nullptr && defaultApplication->isObject()) {
        readMobileAppSettings(defaultApplication_, defaultApplication);
    } else {
        // Needs the loop above to have filled the map already. Without an entry of this name, the
        // lookup gives the struct's defaults.
        defaultApplication_ = getApplicationSettings("Default Application");
    }

    for (const JSONValue* element : getJsonObjectElements(root->child("mobileAppNamingRules"))) {
        MobileNamingRule rule;
        rule.pattern.set(getJsonStringOrEmpty(element, "pattern"), getJsonMatchType(element, "match"),
                         !getJsonBool(element, false, "caseSensitive"), util::UrlPattern::TARGET_URL);
        rule.applicationId = getJsonStringOrEmpty(element, "applicationId");
        // Rules keep the order of the JSON array, and duplicates are kept too.
        namingRules_.push_back(std::move(rule));
    }
}

MobileAppSettings MobileRumSettings::getApplicationSettings(const std::string& applicationId) const {
    const auto found = applications_.find(applicationId);
    // An unknown id gets the struct's defaults, with capture modes 1, whereas a listed application
    // without those members has 0.
    return found == applications_.end() ? MobileAppSettings() : found->second;
}

}  // namespace configuration
}  // namespace agent

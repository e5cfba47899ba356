/*
 * Turns one JSON text into two lookup tables from application id to percentage and answers queries
 * from them, with ALL_VISITS for an id that has no entry. Each parse empties both tables first, so
 * nothing of an earlier text survives a new one, even when the new one is unusable.
 */
#include "agent/configuration/UemVolatileSettings.h"

#include "JSONValue.h"
#include "agent/configuration/JsonMemberReaders.h"

namespace agent {
namespace configuration {

namespace {

// The members of an object keyed by application id; an array there is not
// this form and is ignored.
void readPercentages(const JSONValue* root, const char* name, std::map<std::string, std::int32_t>& out) {
    const JSONValue* byId = root->child(name);
    if (byId == nullptr || !byId->isObject()) return;
    for (const auto& entry : byId->asObject()) {
        // Such an id gets no entry at all, so lookUp later answers 100000 for it, just as for an
        // id the text never named.
        if (entry.second == nullptr || !entry.second->isObject()) continue;
        out[entry.first] = getJsonInt(entry.second, UemVolatileSettings::ALL_VISITS, "adaptiveVisitPercentage");
    }
}

std::int32_t lookUp(const std::map<std::string, std::int32_t>& percentages, const std::string& applicationId) {
    const auto found = percentages.find(applicationId);
    return found == percentages.end() ? UemVolatileSettings::ALL_VISITS : found->second;
}

}  // namespace

void UemVolatileSettings::parse(const std::string& jsonText) {
    webPercentages_.clear();
    mobilePercentages_.clear();
    // The tree lives until the end of this method; the tables keep copies of the ids and numbers,
    // not pointers into it.
    const std::unique_ptr<JSONValue> root = parseJsonObject(jsonText);
    if (root == nullptr) return;
    readPercentages(root.get(), "applicationConfigurations", webPercentages_);
    readPercentages(root.get(), "mobileRUMConfigs", mobilePercentages_);
}

std::int32_t UemVolatileSettings::getAdaptiveVisitPercentage(const std::string& applicationId) const {
    return lookUp(webPercentages_, applicationId);
}

std::int32_t UemVolatileSettings::getMobileAdaptiveVisitPercentage(const std::string& applicationId) const {
    return lookUp(mobilePercentages_, applicationId);
}

}  // namespace configuration
}  // namespace agent

// The parsed mobile RUM configuration: the default application's settings,
// the settings per mobile application id and the naming rules. Owned by the
// configuration store, parsed in place on the thread that handles the
// configuration response and read from that thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "agent/configuration/MobileAppSettings.h"
#include "agent/configuration/MobileNamingRule.h"

namespace agent {
namespace configuration {

class MobileRumSettings {
public:
    // Replaces the record; a text that is not a JSON object leaves it reset.
    void parse(const std::string& jsonText);
    // The settings stored for the id, or the record defaults.
    MobileAppSettings getApplicationSettings(const std::string& applicationId) const;

    const MobileAppSettings& getDefaultApplicationSettings() const { return defaultApplication_; }
    const std::map<std::string, MobileAppSettings>& getApplications() const { return applications_; }
    const std::vector<MobileNamingRule>& getNamingRules() const { return namingRules_; }

private:
    MobileAppSettings defaultApplication_;
    std::map<std::string, MobileAppSettings> applications_;
    std::vector<MobileNamingRule> namingRules_;
};

}  // namespace configuration
}  // namespace agent

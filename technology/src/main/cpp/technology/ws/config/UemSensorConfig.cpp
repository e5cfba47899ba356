#include "technology/ws/config/UemSensorConfig.h"

namespace technology {
namespace ws {
namespace config {

namespace {
const char inactiveApplicationName[] = "Default inactive application";
}

UemSensorConfig::UemSensorConfig() {
    defaultUemApplication.name = inactiveApplicationName;
    defaultMobileApplication.name = inactiveApplicationName;
}

namespace {

template <typename Application>
void indexByName(const std::vector<Application>& applications, std::unordered_map<std::string, std::size_t>& positions) {
    positions.clear();
    positions.reserve(applications.size());
    for (std::size_t i = 0; i < applications.size(); ++i) positions.emplace(applications[i].name, i);
}

template <typename Application>
std::size_t findByName(const std::vector<Application>& applications,
                       const std::unordered_map<std::string, std::size_t>& positions, bool indexed,
                       const std::string& name) {
    if (indexed) {
        const auto found = positions.find(name);
        return found == positions.end() ? std::string::npos : found->second;
    }
    for (std::size_t i = 0; i < applications.size(); ++i) {
        if (applications[i].name == name) return i;
    }
    return std::string::npos;
}

}  // namespace

void UemSensorConfig::indexApplications() {
    indexByName(uemApplications, uemApplicationPositions_);
    indexByName(mobileApplications, mobileApplicationPositions_);
    applicationsIndexed_ = true;
}

std::size_t UemSensorConfig::findUemApplication(const std::string& applicationId) const {
    return findByName(uemApplications, uemApplicationPositions_, applicationsIndexed_, applicationId);
}

std::size_t UemSensorConfig::findMobileApplication(const std::string& applicationId) const {
    return findByName(mobileApplications, mobileApplicationPositions_, applicationsIndexed_, applicationId);
}

std::string getJsAgentFileName(const UemSensorConfig& config) {
    return config.jsAgentUrl.empty() ? "vemoragentjs" : config.jsAgentUrl;
}

std::string getDebugJsAgentFileName(const UemSensorConfig& config) {
    return config.jsAgentDebugUrl.empty() ? "vemoragentjsdbg" : config.jsAgentDebugUrl;
}

}  // namespace config
}  // namespace ws
}  // namespace technology

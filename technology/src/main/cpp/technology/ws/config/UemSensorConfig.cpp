/*
 * Holds the real-user monitoring settings and answers application lookups by id. The constructor
 * registers the attributes that travel in the shared encoding; syncFromBuffer reads them and then
 * indexes both application lists. Lookups use that index when it is present and scan the lists
 * otherwise. Code that fills the lists directly has to call indexApplications after its last
 * change, and code that sets the domain rules has to call rebuildToplevelDomains.
 */
#include "technology/ws/config/UemSensorConfig.h"

#include <initializer_list>

namespace technology {
namespace ws {
namespace config {

namespace {
// Both default applications carry this name until a configuration build or a decoded buffer
// replaces it.
const char inactiveApplicationName[] = "Default inactive application";
}

UemSensorConfig::UemSensorConfig() {
    defaultUemApplication.name.set(inactiveApplicationName);
    defaultMobileApplication.name.set(inactiveApplicationName);
    // Moving, adding or dropping an entry changes the encoding, so writer and reader must agree on
    // this list. The agent pieces, the punycode pairs, the loaded domain registry and the agent
    // code cache are not in it and do not arrive with a buffer.
    for (AttributeBase* attribute : std::initializer_list<AttributeBase*>{&defaultUemApplication,
                                                                          &defaultMobileApplication,
                                                                          &uemSensorEnabled,
                                                                          &uemDebugSettings,
                                                                          &createPerHostname,
                                                                          &uemApplications,
                                                                          &mobileApplications,
                                                                          &applicationDetectionRules,
                                                                          &sendJavaScriptAgentCompressed,
                                                                          &monitorSignalName,
                                                                          &monitorSignalNames,
                                                                          &jsAgentUrl,
                                                                          &jsAgentDebugUrl,
                                                                          &toplevelDomainRules,
                                                                          &useNewVemorCookies,
                                                                          &vemorModeForUem,
                                                                          &injectionPreventingHeaders,
                                                                          &injectionPreventingRequestURISuffixes,
                                                                          &uemConfigurationRevision,
                                                                          &jsAgentBootstrapUri,
                                                                          &jsAgentDebugBootstrapUri,
                                                                          &captureBeaconRequestHeaders,
                                                                          &captureBeaconCookies,
                                                                          &mobileAppNamingRules,
                                                                          &sessionStateVersion,
                                                                          &configurationDirectory,
                                                                          &sessionStateContainsServerId,
                                                                          &detectApplicationsDespiteInactiveSensor}) {
        addAttribute(attribute);
    }
    // Runs on the still unset rules, so the registry matches its attributes from the start;
    // whoever sets them later has to run it again.
    rebuildToplevelDomains();
}

void UemSensorConfig::rebuildToplevelDomains() {
    toplevelDomains.load(toplevelDomainRules.get(), toplevelDomainPunycode.get());
}

// The flag drops first because the old positions do not fit the lists about to be read; should
// reading throw, lookups fall back to scanning. The domain registry is not reloaded here but by
// WebserverConfiguration::syncFromBuffer.
void UemSensorConfig::syncFromBuffer(agent::communication::ByteBuffer& buffer) {
    applicationsIndexed_ = false;
    AttributeCollection::syncFromBuffer(buffer);
    indexApplications();
}

namespace {

// emplace keeps the first entry of a repeated name, which is what a scan from the front would
// find: the names a, b, a give a at 0 and b at 1.
template <typename Application>
void indexByName(const std::vector<std::unique_ptr<Application> >& applications,
                 std::unordered_map<std::string, std::size_t>& positions) {
    positions.clear();
    positions.reserve(applications.size());
    for (std::size_t i = 0; i < applications.size(); ++i) positions.emplace(applications[i]->name.get(), i);
}

// Both branches must agree on the result, so that indexing changes the cost of a lookup and not
// its answer. The index is believed without a look at the list, hence it must not outlive a change
// of names or order.
template <typename Application>
std::size_t findByName(const std::vector<std::unique_ptr<Application> >& applications,
                       const std::unordered_map<std::string, std::size_t>& positions, bool indexed,
                       const std::string& name) {
    if (indexed) {
        const auto found = positions.find(name);
        return found == positions.end() ? std::string::npos : found->second;
    }
    for (std::size_t i = 0; i < applications.size(); ++i) {
        if (applications[i]->name.get() == name) return i;
    }
    return std::string::npos;
}

}  // namespace

// Replaces both indexes whole; the flag goes up last, when both maps match their lists.
void UemSensorConfig::indexApplications() {
    indexByName(uemApplications.get(), uemApplicationPositions_);
    indexByName(mobileApplications.get(), mobileApplicationPositions_);
    applicationsIndexed_ = true;
}

// The caller has to compare the result with npos before passing it to getUemApplication, which
// does not check its position.
std::size_t UemSensorConfig::findUemApplication(const std::string& applicationId) const {
    return findByName(uemApplications.get(), uemApplicationPositions_, applicationsIndexed_, applicationId);
}

std::size_t UemSensorConfig::findMobileApplication(const std::string& applicationId) const {
    return findByName(mobileApplications.get(), mobileApplicationPositions_, applicationsIndexed_, applicationId);
}

std::string getJsAgentFileName(const UemSensorConfig& config) {
    return config.jsAgentUrl.get().empty() ? "vemoragentjs" : config.jsAgentUrl.get();
}

std::string getDebugJsAgentFileName(const UemSensorConfig& config) {
    return config.jsAgentDebugUrl.get().empty() ? "vemoragentjsdbg" : config.jsAgentDebugUrl.get();
}

}  // namespace config
}  // namespace ws
}  // namespace technology

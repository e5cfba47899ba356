// The lookups behind the choice of a request's application: explicit URL
// patterns and detection by host, by application id, and of a mobile
// application by name after the naming rules; each ends with an application,
// the default one when nothing matches. Built for one selection and dropped;
// the configuration is only read. The request's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "uem/AppDetectionInfo.h"
#include "uem/UemApplication.h"

namespace util {
class Url;
}
namespace technology {
namespace ws {
class ConditionalLog;
namespace config {
class WebserverConfiguration;
}
}  // namespace ws
}  // namespace technology

namespace uem {

class AppSelector {
public:
    // The log may be null; the configuration outlives the selector.
    AppSelector(technology::ws::ConditionalLog* log, const technology::ws::config::WebserverConfiguration& config,
                const AppDetectionInfo& detection);

    std::unique_ptr<UemApplication> selectByUrl(util::Url& url);
    std::unique_ptr<UemApplication> findByApplicationId(const std::string& id);
    // As findByApplicationId, comparing the identifier by which the browser
    // agent's own requests name an application (its monitored-entity id).
    std::unique_ptr<UemApplication> findByRequestKey(const std::string& key);
    std::unique_ptr<UemApplication> findMobileApplication(const std::string& name);
    std::unique_ptr<UemApplication> defaultApplication(std::int32_t type);
    std::string applyMobileNamingRules(const std::string& name) const;

    const AppDetectionInfo& getDetection() const { return detection_; }

private:
    // The lookup both identifiers share; positionOf answers npos when no
    // configuration carries the identifier.
    std::unique_ptr<UemApplication> findByIdentifier(const std::string& id,
                                                     const std::function<std::size_t(const std::string&)>& positionOf);
    // An application of the configurations at the positions; npos stands
    // for the default configuration.
    std::unique_ptr<UemApplication> configuredApplication(std::int32_t type, std::size_t webPosition,
                                                          std::size_t mobilePosition);

    technology::ws::ConditionalLog* log_;
    const technology::ws::config::WebserverConfiguration& config_;
    AppDetectionInfo detection_;
};

// The application a special request names by its request key (detection
// reason NAMED_BY_REQUEST); the default one when none carries the key.
std::unique_ptr<UemApplication> findApplicationNamedByRequest(
    technology::ws::ConditionalLog* log, const technology::ws::config::WebserverConfiguration& config,
    const std::string& key);
// The URL's host field with a trailing ":80" or ":443" removed.
std::string hostWithoutDefaultPort(const util::Url& url);
// "_" doubled: the cookie app id of a new application.
std::string cookieAppIdOf(const std::string& applicationId);

}  // namespace uem

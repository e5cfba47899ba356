// The application a request belongs to, the web and mobile settings in force
// for it and why it was chosen. Built by the application selection; owned by
// its caller (the request's sensor, or a special request); the configuration
// records it points to belong to the webserver configuration, which outlives
// it. The request's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "uem/AppDetectionInfo.h"
#include "util/BlockStock.h"

namespace technology {
namespace ws {
class AgentContext;
namespace config {
class MobileApplicationConfiguration;
class UemApplicationConfiguration;
}  // namespace config
}  // namespace ws
}  // namespace technology

namespace uem {

class UemSessionState;

struct UemApplication {
    enum Type : std::int32_t { WEB = 1, MOBILE = 2 };

    // One is chosen for every monitored request: its block comes from the
    // stock of freed ones.
    static void* operator new(std::size_t size) { return util::BlockStock::take(size); }
    static void operator delete(void* block, std::size_t size) noexcept { util::BlockStock::give(block, size); }

    // An application not configured yet: the ids come from what the request
    // named; it is no longer the default one.
    void markNew(const std::string& newApplicationId, const std::string& newCookieAppId);
    // Whether a new visit of the application is excluded: always after a
    // blocking overload verdict, else by the injection percentage's draw on
    // the application's visit counter.
    bool isBlockedByPercentage(technology::ws::AgentContext& agentContext, const UemSessionState& session) const;

    std::int32_t type = WEB;
    // Never null once selected.
    const technology::ws::config::UemApplicationConfiguration* webConfiguration = nullptr;
    const technology::ws::config::MobileApplicationConfiguration* mobileConfiguration = nullptr;
    // Positions in the configuration's lists; 999 for the defaults.
    std::uint64_t webConfigurationIndex = 0;
    std::uint64_t mobileConfigurationIndex = 0;
    AppDetectionInfo detection;
    bool isNew = false;
    std::string applicationId;
    std::string cookieAppId;
    bool isDefault = true;
};

}  // namespace uem

// The application a request belongs to, the settings in force for it and why
// it was chosen. A plain value owned by the request's sensor.
#pragma once

#include <cstdint>
#include <string>

#include "uem/AppDetectionInfo.h"

namespace technology {
namespace ws {
namespace config {
struct UemApplicationConfiguration;
}
}  // namespace ws
}  // namespace technology

namespace uem {

struct UemApplication {
    enum Type : std::int32_t { WEB = 1, MOBILE = 2 };

    std::int32_t type = WEB;
    // Points into the webserver configuration the request keeps.
    const technology::ws::config::UemApplicationConfiguration* webConfiguration = nullptr;
    AppDetectionInfo detection;
    std::string applicationId;
    std::string cookieAppId;
    // The index of its visit counter.
    std::int32_t index = 0;
    bool isDefault = true;
};

}  // namespace uem

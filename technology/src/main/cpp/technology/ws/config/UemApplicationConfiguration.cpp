#include "technology/ws/config/UemApplicationConfiguration.h"

#include "util/String.h"

namespace technology {
namespace ws {
namespace config {

bool UemApplicationConfiguration::isClientIpBlocked(const std::string& clientIp) const {
    if (clientIp.empty()) return !ipWhitelist;
    const util::String address(clientIp.c_str());
    for (const util::IpRange& range : ipRestrictions) {
        if (range.contains(address)) return ipWhitelist;
    }
    return !ipWhitelist;
}

}  // namespace config
}  // namespace ws
}  // namespace technology

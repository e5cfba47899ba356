#include "technology/ws/config/UemApplicationConfiguration.h"

#include "util/String.h"
#include "util/StringPredicates.h"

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

std::string UemApplicationConfiguration::getReportUrl(const std::string& agentPathPrefix,
                                                     const std::string& monitorSignalName) const {
    const char* path = beaconPath.c_str();
    if (util::startsWith(path, "http://") || util::startsWith(path, "https://") || util::startsWith(path, "//")) {
        return beaconPath;
    }
    std::string url = !beaconPath.empty() ? beaconPath : agentPathPrefix;
    while (!url.empty() && url.back() == '/') url.pop_back();
    std::size_t start = 0;
    while (start < monitorSignalName.size() && monitorSignalName[start] == '/') ++start;
    return url + "/" + monitorSignalName.substr(start);
}

}  // namespace config
}  // namespace ws
}  // namespace technology

#include "technology/ws/config/UemApplicationConfiguration.h"

#include <cstring>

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

std::string UemApplicationConfiguration::getReportUrl(const std::string& agentPathPrefix,
                                                     const std::string& monitorSignalName) const {
    auto startsWith = [this](const char* prefix) { return beaconPath.compare(0, std::strlen(prefix), prefix) == 0; };
    if (startsWith("http://") || startsWith("https://") || startsWith("//")) return beaconPath;
    std::string url = !beaconPath.empty() ? beaconPath : agentPathPrefix;
    while (!url.empty() && url.back() == '/') url.pop_back();
    std::size_t start = 0;
    while (start < monitorSignalName.size() && monitorSignalName[start] == '/') ++start;
    return url + "/" + monitorSignalName.substr(start);
}

}  // namespace config
}  // namespace ws
}  // namespace technology

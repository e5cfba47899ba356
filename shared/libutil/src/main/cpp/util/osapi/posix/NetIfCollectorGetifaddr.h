// Collects the names and IPv4/IPv6 addresses of the interfaces that are up
// and not loopback, from getifaddrs. One run per network read.
#pragma once

#include "util/osapi/NetworkInterfaceData.h"
#include "util/osapi/TypeCollector.h"

namespace util {
namespace osapi {
namespace posix {

class NetIfCollectorGetifaddr : public TypeCollector<NetworkInterfaceMap> {
public:
    using TypeCollector<NetworkInterfaceMap>::TypeCollector;
    Result process(NetworkInterfaceMap& interfaces) override;
};

}  // namespace posix
}  // namespace osapi
}  // namespace util

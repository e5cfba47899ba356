// Collects the hardware addresses of the interfaces that are up and not
// loopback, through the socket ioctl requests. One run per network read.
#pragma once

#include "util/osapi/NetworkInterfaceData.h"
#include "util/osapi/TypeCollector.h"

namespace util {
namespace osapi {
namespace linux {

class NetIfCollectorIoctl : public TypeCollector<NetworkInterfaceMap> {
public:
    using TypeCollector<NetworkInterfaceMap>::TypeCollector;
    Result process(NetworkInterfaceMap& interfaces) override;
};

}  // namespace linux
}  // namespace osapi
}  // namespace util

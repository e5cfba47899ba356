// Adds the link speed and the byte counters of every collected interface
// from "/sys/class/net/<name>/". One run per network read.
#pragma once

#include "util/osapi/NetworkInterfaceData.h"
#include "util/osapi/TypeDecorator.h"

namespace util {
namespace osapi {
namespace linux {

class NetIfDecoratorSysfs : public TypeDecorator<NetworkInterfaceMap> {
public:
    using TypeDecorator<NetworkInterfaceMap>::TypeDecorator;
    // Always a success: what cannot be read is logged and left as it was.
    Result process(NetworkInterfaceMap& interfaces) override;
};

}  // namespace linux
}  // namespace osapi
}  // namespace util

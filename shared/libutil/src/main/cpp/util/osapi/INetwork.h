// The network-interface area of the OS facade: the host's interfaces with
// their addresses, hardware addresses, link speeds and byte counters, cached.
#pragma once

#include "util/Result.h"
#include "util/osapi/NetworkInterfaceData.h"

namespace util {
namespace osapi {

class INetwork {
public:
    virtual ~INetwork() = default;
    virtual Result refreshInterfaceData() = 0;
    // Refreshes straight into the caller's map (counters included).
    virtual Result refreshInterfaceData(NetworkInterfaceMap& interfaces) = 0;
    // The cached interfaces, read once when nothing is cached; the byte
    // counters of the copies are 0.
    virtual Result getInterfaceData(NetworkInterfaceMap& interfaces) = 0;
};

}  // namespace osapi
}  // namespace util

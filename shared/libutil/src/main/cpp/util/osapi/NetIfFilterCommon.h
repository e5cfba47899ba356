// Removes the collected interfaces that are of no use to the agent: those
// without a hardware address and, on request, those without a known speed.
// One run per network read.
#pragma once

#include "util/osapi/NetworkInterfaceData.h"
#include "util/osapi/TypeFilter.h"

namespace util {
namespace osapi {

class NetIfFilterCommon : public TypeFilter<NetworkInterfaceMap> {
public:
    using TypeFilter<NetworkInterfaceMap>::TypeFilter;
    // Always a success.
    Result process(NetworkInterfaceMap& interfaces) override;
};

}  // namespace osapi
}  // namespace util

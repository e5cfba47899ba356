// The Linux network module: runs the interface pipeline (getifaddrs and ioctl
// collectors, sysfs decorator, common filter) on every reading. Owned by the
// facade; any thread may call any operation.
#pragma once

#include "util/osapi/Network.h"

namespace util {
namespace osapi {
namespace linux {

class Network : public osapi::Network {
public:
    explicit Network(OsApi* api) : osapi::Network(api) {}
    ~Network() override = default;

protected:
    Result readInterfaceData(NetworkInterfaceMap& interfaces) override;
};

}  // namespace linux
}  // namespace osapi
}  // namespace util

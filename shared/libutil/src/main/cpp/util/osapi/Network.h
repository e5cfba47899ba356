// Generic network module of the OS facade: the cache protocol over the
// interface map; its own reading fails permanently. Owned by the facade;
// any thread may call any operation.
#pragma once

#include "util/osapi/INetwork.h"
#include "util/osapi/OsApiModule.h"
#include "util/osapi/OsResultCache.h"

namespace util {
namespace osapi {

class Network : public OsApiModule, public INetwork {
public:
    explicit Network(OsApi* api) : OsApiModule(api) {}
    ~Network() override = default;

    Result refreshInterfaceData() override;
    Result refreshInterfaceData(NetworkInterfaceMap& interfaces) override;
    Result getInterfaceData(NetworkInterfaceMap& interfaces) override;
    Result refreshInterfaceDataIfEmpty();

protected:
    virtual Result readInterfaceData(NetworkInterfaceMap& interfaces);

private:
    OsResultCache<NetworkInterfaceMap> cache_;
};

}  // namespace osapi
}  // namespace util

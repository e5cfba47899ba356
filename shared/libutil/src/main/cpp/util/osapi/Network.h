// Generic network module of the OS facade; owned by the facade.
#pragma once

#include "util/osapi/INetwork.h"
#include "util/osapi/OsApiModule.h"

namespace util {
namespace osapi {

class Network : public OsApiModule, public INetwork {
public:
    explicit Network(OsApi* api) : OsApiModule(api) {}
    ~Network() override = default;
};

}  // namespace osapi
}  // namespace util

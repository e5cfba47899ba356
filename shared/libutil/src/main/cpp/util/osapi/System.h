// Generic system module of the OS facade; owned by the facade.
#pragma once

#include "util/osapi/ISystem.h"
#include "util/osapi/OsApiModule.h"

namespace util {
namespace osapi {

class System : public OsApiModule, public ISystem {
public:
    explicit System(OsApi* api) : OsApiModule(api) {}
    ~System() override = default;
};

}  // namespace osapi
}  // namespace util

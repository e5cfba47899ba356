// Generic disk module of the OS facade; owned by the facade.
#pragma once

#include "util/osapi/IDisk.h"
#include "util/osapi/OsApiModule.h"

namespace util {
namespace osapi {

class Disk : public OsApiModule, public IDisk {
public:
    explicit Disk(OsApi* api) : OsApiModule(api) {}
    ~Disk() override = default;
};

}  // namespace osapi
}  // namespace util

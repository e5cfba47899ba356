// The POSIX system module of the OS facade; owned by the facade.
#pragma once

#include "util/osapi/System.h"

namespace util {
namespace osapi {
namespace posix {

class System : public osapi::System {
public:
    explicit System(OsApi* api) : osapi::System(api) {}
    ~System() override = default;
};

}  // namespace posix
}  // namespace osapi
}  // namespace util

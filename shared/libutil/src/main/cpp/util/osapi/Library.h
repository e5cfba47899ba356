// Generic loaded-libraries module of the OS facade; owned by the facade.
#pragma once

#include "util/osapi/ILibrary.h"
#include "util/osapi/OsApiModule.h"

namespace util {
namespace osapi {

class Library : public OsApiModule, public ILibrary {
public:
    explicit Library(OsApi* api) : OsApiModule(api) {}
    ~Library() override = default;
};

}  // namespace osapi
}  // namespace util

// The POSIX loaded-libraries module of the OS facade; owned by the facade.
#pragma once

#include "util/osapi/Library.h"

namespace util {
namespace osapi {
namespace posix {

class Library : public osapi::Library {
public:
    explicit Library(OsApi* api) : osapi::Library(api) {}
    ~Library() override = default;
};

}  // namespace posix
}  // namespace osapi
}  // namespace util

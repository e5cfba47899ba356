// Base of every module of the OS facade.
#pragma once

#include "util/osapi/OsApiReferrer.h"

namespace util {
namespace osapi {

class OsApiModule : public OsApiReferrer {
public:
    explicit OsApiModule(OsApi* api) : OsApiReferrer(api) {}
    ~OsApiModule() override = default;
};

}  // namespace osapi
}  // namespace util

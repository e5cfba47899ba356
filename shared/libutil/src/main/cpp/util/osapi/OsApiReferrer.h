// Gives a module of the OS facade its way to the agent log (warnings, never
// gated) and to the facade's debug log (gated by the debug flag).
#pragma once

#include <string>

#include "util/FlagRegistry.h"

namespace util {
class Log;
class OsApi;

namespace osapi {

class OsApiReferrer {
public:
    explicit OsApiReferrer(OsApi* api) : api_(api) {}
    virtual ~OsApiReferrer() = default;

    Log* getLog() const;
    Log* getDebugLog() const;
    // The registry from which modules read their own runtime flags; may be null.
    FlagRegistry* getFlagRegistry() const;
    // The facade's debug switch, for helpers that log beside the module.
    FlagRegistry::BoolHandle getDebugFlag() const;
    // The file-system root below which /proc, /sys and /etc are read.
    const std::string& getRoot() const;

protected:
    OsApi* api_;
};

}  // namespace osapi
}  // namespace util

// Gives a module of the OS facade its way to the agent log (warnings, never
// gated) and to the facade's debug log (gated by the debug flag).
#pragma once

#include <string>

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
    // The file-system root below which /proc, /sys and /etc are read.
    const std::string& getRoot() const;

protected:
    OsApi* api_;
};

}  // namespace osapi
}  // namespace util

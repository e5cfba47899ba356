// Logs which webserver debug flags a configuration change switched on and
// off: created just before the change (it records the mask), asked to report
// right after it. Used on the thread that applies the configuration.
#pragma once

#include <cstdint>

namespace util {
class Log;
}

namespace technology {
namespace ws {

class WebserverDebugFlagReporter {
public:
    // The log is not owned and may be null.
    explicit WebserverDebugFlagReporter(util::Log* log);

    // "Enabling debug flag '<name>'" for every flag switched on, then
    // "Disabling ..." for every flag switched off, categories 0 to 34.
    void report() const;

private:
    util::Log* log_;
    uint64_t maskBefore_;
};

}  // namespace ws
}  // namespace technology

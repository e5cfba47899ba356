// A debug logger that also names the flag registry from which modules read
// their own runtime flags. The registry is not owned.
#pragma once

#include <atomic>

#include "util/osapi/DebugLogger.h"

namespace util {
namespace osapi {

class ConfigDebugLogger : public DebugLogger {
public:
    explicit ConfigDebugLogger(FlagRegistry* flagRegistry = nullptr, Log* log = nullptr,
                               const FlagRegistry::BoolHandle& debugFlag = FlagRegistry::BoolHandle())
        : DebugLogger(log, debugFlag), flagRegistry_(flagRegistry) {}

    FlagRegistry* getFlagRegistry() const { return flagRegistry_.load(std::memory_order_acquire); }
    void setFlagRegistry(FlagRegistry* registry) { flagRegistry_.store(registry, std::memory_order_release); }

private:
    std::atomic<FlagRegistry*> flagRegistry_;
};

}  // namespace osapi
}  // namespace util

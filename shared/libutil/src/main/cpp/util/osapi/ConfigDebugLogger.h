// A debug logger that also names the flag registry from which modules read
// their own runtime flags. Nothing here is owned.
#pragma once

#include <atomic>

#include "util/osapi/DebugLogger.h"

namespace util {
class FlagRegistry;

namespace osapi {

class ConfigDebugLogger : public DebugLogger {
public:
    ConfigDebugLogger(FlagRegistry* flagRegistry = nullptr, Log* log = nullptr,
                      const std::atomic<bool>* debugFlag = nullptr)
        : DebugLogger(log, debugFlag), flagRegistry(flagRegistry) {}

    FlagRegistry* getFlagRegistry() const { return flagRegistry.load(std::memory_order_acquire); }

protected:
    std::atomic<FlagRegistry*> flagRegistry;
};

}  // namespace osapi
}  // namespace util

// One step of a processing pipeline over a value of type T (collect,
// decorate or filter). Logs through the debug switch it shares with its
// assembler. Used by one thread at a time.
#pragma once

#include <string>

#include "util/Log.h"
#include "util/Result.h"
#include "util/osapi/ConfigDebugLogger.h"

namespace util {
namespace osapi {

template <class T>
class TypeProcessor : public ConfigDebugLogger {
public:
    // root: the directory below which files are read (empty: the live system).
    TypeProcessor(FlagRegistry* flagRegistry, Log* log, const FlagRegistry::BoolHandle& debugFlag,
                  const std::string& root)
        : ConfigDebugLogger(flagRegistry, log, debugFlag), root_(root) {}
    ~TypeProcessor() override = default;

    virtual Result process(T& target) = 0;

protected:
    const std::string& getRoot() const { return root_; }

    // Writes a debug line while the debug switch is on.
    void debug(const std::string& text) const {
        Log* log = getLog();
        if (log != nullptr && log->isEnabled(Log::LOG_DEBUG)) log->log(Log::LOG_DEBUG, text.c_str());
    }

private:
    const std::string root_;
};

}  // namespace osapi
}  // namespace util

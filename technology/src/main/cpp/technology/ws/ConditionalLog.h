// Debug lines of the web request layer, written by category (0 to 63) rather
// than by level: a line is written only when its category is on. Also a
// util::Log, so the same object takes ordinary level lines. Owned by an agent
// context or a request context; used by one thread at a time.
#pragma once

#include <cstdarg>

#include "util/Log.h"

namespace technology {
namespace ws {

// A debug category; category 0 is the flag "debugRUMNative". Any value 0..63
// may be used as DebugCategory(n).
enum class DebugCategory : int { RUM = 0 };

class ConditionalLog : public util::Log {
public:
    explicit ConditionalLog(int threshold) : util::Log(threshold) {}

    using util::Log::isEnabled;
    using util::Log::log;
    using util::Log::logf;

    // Whether lines of this category are written. Callers ask before they
    // build the arguments of a line (see KESTROVA_WS_DEBUG).
    virtual bool isEnabled(DebugCategory category) const = 0;
    // Writes the text when the category is on.
    virtual void log(DebugCategory category, const char* text) = 0;
    // Formats and writes when the category is on.
    virtual void logf(DebugCategory category, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
};

}  // namespace ws
}  // namespace technology

// Evaluates the arguments and formats the line only when the log exists and
// the category is on.
#define KESTROVA_WS_DEBUG(logPointer, category, ...)                            \
    do {                                                                        \
        ::technology::ws::ConditionalLog* kestrovaWsLog_ = (logPointer);        \
        if (kestrovaWsLog_ != nullptr && kestrovaWsLog_->isEnabled(category)) { \
            kestrovaWsLog_->logf((category), __VA_ARGS__);                      \
        }                                                                       \
    } while (false)

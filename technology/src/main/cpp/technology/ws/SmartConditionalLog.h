// The conditional log of one request: besides the process-wide categories it
// follows the request's own categories, whose lines it collects in a text
// buffer (each line begins with a newline) instead of passing them on. Lives
// in its request context and is used by the request's thread only; the parent
// log and the clock are not owned and must outlive it.
#pragma once

#include <set>
#include <string>

#include "technology/ws/ConditionalLog.h"

namespace util {
class IClockProvider;
}

namespace technology {
namespace ws {

class SmartConditionalLog : public ConditionalLog {
public:
    // The threshold starts as the parent's, 8 (none) without a parent. A null
    // clock stamps the collected lines with the local wall clock.
    SmartConditionalLog(ConditionalLog* parent, util::IClockProvider* clock);

    void log(int messageLevel, const char* text) override;
    void vlog(int messageLevel, const char* format, va_list arguments) override __attribute__((format(printf, 3, 0)));

    bool isEnabled(DebugCategory category) const override;
    void log(DebugCategory category, const char* text) override;
    void logf(DebugCategory category, const char* format, ...) override __attribute__((format(printf, 3, 4)));

    using ConditionalLog::isEnabled;
    using ConditionalLog::log;
    using ConditionalLog::logf;

    // Adds one of the request's own categories.
    void addCategory(int category);
    // The collected lines of the request's own categories.
    std::string getCollectedText() const;

private:
    bool isOwnCategory(DebugCategory category) const;
    void collect(const char* text);
    void passToParent(const char* text);

    std::set<int> categories_;
    ConditionalLog* parent_;
    // A string, not a stream: a request context makes one log, and a stream
    // costs its locale set-up whether or not a line is ever collected.
    std::string buffer_;
    util::IClockProvider* clock_;
};

}  // namespace ws
}  // namespace technology

// The conditional log of an agent context: follows only the process-wide
// debug category mask and passes the lines that pass to the agent's log at
// level 7. The parent is not owned and must outlive this log.
#pragma once

#include "technology/ws/ConditionalLog.h"

namespace technology {
namespace ws {

class DumbConditionalLog : public ConditionalLog {
public:
    // The threshold starts as the parent's, 8 (none) without a parent.
    explicit DumbConditionalLog(util::Log* parent);

    void log(int messageLevel, const char* text) override;
    void vlog(int messageLevel, const char* format, va_list arguments) override __attribute__((format(printf, 3, 0)));

    bool isEnabled(DebugCategory category) const override;
    void log(DebugCategory category, const char* text) override;
    void logf(DebugCategory category, const char* format, ...) override __attribute__((format(printf, 3, 4)));

    using ConditionalLog::isEnabled;
    using ConditionalLog::log;
    using ConditionalLog::logf;

private:
    util::Log* parent_;
};

}  // namespace ws
}  // namespace technology

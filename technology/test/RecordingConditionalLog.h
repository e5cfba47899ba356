// A request debug log with the real-user monitoring category on that keeps
// every line, for tests that check which debug line a case wrote.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "technology/ws/ConditionalLog.h"
#include "util/FormatString.h"

namespace technologytest {

class RecordingConditionalLog : public technology::ws::ConditionalLog {
public:
    RecordingConditionalLog() : ConditionalLog(util::Log::LOG_FINEST) {}

    std::vector<std::string> lines;

    void log(int, const char* text) override { lines.emplace_back(text); }
    void vlog(int, const char* format, va_list arguments) override {
        lines.push_back(util::formatStringV(format, arguments));
    }
    bool isEnabled(technology::ws::DebugCategory) const override { return true; }
    void log(technology::ws::DebugCategory, const char* text) override { lines.emplace_back(text); }
    void logf(technology::ws::DebugCategory, const char* format, ...) override __attribute__((format(printf, 3, 4))) {
        va_list arguments;
        va_start(arguments, format);
        lines.push_back(util::formatStringV(format, arguments));
        va_end(arguments);
    }
    using ConditionalLog::isEnabled;
    using ConditionalLog::log;
    using ConditionalLog::logf;

    // The lines joined by newlines, for failure messages and contains checks.
    std::string text() const {
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        return all;
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
};

}  // namespace technologytest

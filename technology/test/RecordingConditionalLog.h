// Request debug logs with every category on that keep what they are given,
// for tests that check which lines a case wrote.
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
    void vlog(int, const char* format, va_list arguments) override __attribute__((format(printf, 3, 0))) {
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

// A request debug log that keeps warnings apart from debug lines, for tests
// that check what a case warned about and what it only logged.
class SplitConditionalLog : public technology::ws::ConditionalLog {
public:
    SplitConditionalLog() : ConditionalLog(util::Log::LOG_FINEST) {}

    std::vector<std::string> warnings;
    std::vector<std::string> debug;

    void log(int level, const char* text) override {
        (level >= util::Log::LOG_WARNING ? warnings : debug).emplace_back(text);
    }
    void vlog(int level, const char* format, va_list arguments) override __attribute__((format(printf, 3, 0))) {
        (level >= util::Log::LOG_WARNING ? warnings : debug).push_back(util::formatStringV(format, arguments));
    }
    bool isEnabled(technology::ws::DebugCategory) const override { return true; }
    void log(technology::ws::DebugCategory, const char* text) override { debug.emplace_back(text); }
    void logf(technology::ws::DebugCategory, const char* format, ...) override __attribute__((format(printf, 3, 4))) {
        va_list arguments;
        va_start(arguments, format);
        debug.push_back(util::formatStringV(format, arguments));
        va_end(arguments);
    }
    using ConditionalLog::isEnabled;
    using ConditionalLog::log;
    using ConditionalLog::logf;

    bool debugContains(const std::string& part) const {
        for (const std::string& line : debug) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
    void clear() {
        warnings.clear();
        debug.clear();
    }
};

}  // namespace technologytest

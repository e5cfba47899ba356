// A log for the queue tests that keeps every line as "<level>:<text>".
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "util/Log.h"

namespace mqtest {

// Keeps log output in memory so that a test can search it afterwards; vlog formats its text and
// passes it to log, which stores the line, and count and joined read the stored lines back.
class RecordingLog : public util::Log {
public:
    explicit RecordingLog(int threshold = LOG_FINEST) : util::Log(threshold) {}
    void log(int messageLevel, const char* text) override {
        lines.emplace_back(std::to_string(messageLevel) + ":" + text);
    }
    void vlog(int messageLevel, const char* format, va_list arguments) override {
        char buffer[2048];
        // vsnprintf cuts the text to 2047 characters plus the terminator, so a longer message is
        // stored shortened.
        vsnprintf(buffer, sizeof buffer, format, arguments);
        log(messageLevel, buffer);
    }
    size_t count(const std::string& part) const {
        size_t found = 0;
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) ++found;
        }
        return found;
    }
    std::string joined() const {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
    std::vector<std::string> lines;
};

}  // namespace mqtest

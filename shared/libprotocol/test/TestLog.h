// A util::Log that keeps its lines, for tests that check what reached the log.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "util/Log.h"

class CapturingLog : public util::Log {
public:
    CapturingLog() : util::Log(LOG_FINEST) {}
    void log(int, const char* text) override {
        std::lock_guard<std::mutex> guard(mutex);
        lines.emplace_back(text);
    }
    void vlog(int level, const char* format, va_list arguments) override {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, arguments);
        log(level, text);
    }
    std::vector<std::string> lines;
    std::mutex mutex;
};

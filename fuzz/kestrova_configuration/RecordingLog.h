// A log for fuzz targets that keeps every line it is given, at any level, so
// that two outcomes can be compared by what they wrote.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "util/Log.h"

class RecordingLog : public util::Log {
public:
    RecordingLog() : util::Log(LOG_FINEST) {}
    void log(int, const char* text) override { lines += std::string(text) + "\n"; }
    void vlog(int, const char* format, va_list arguments) override {
        char buffer[4096];
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
        lines += std::string(buffer) + "\n";
    }
    std::string lines;
};

// A log for fuzz targets that formats every line, so that format arguments are
// exercised, and keeps none.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "util/Log.h"

class DiscardingLog : public util::Log {
public:
    DiscardingLog() : util::Log(LOG_FINEST) {}
    void log(int, const char*) override {}
    void vlog(int, const char* format, va_list arguments) override {
        char buffer[256];
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
    }
};

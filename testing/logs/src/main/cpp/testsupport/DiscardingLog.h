// A util::Log that drops every line. Lines are still formatted, as the real
// log would, so that a bad format or argument shows under the sanitizers.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "util/Log.h"

namespace testsupport {

class DiscardingLog : public util::Log {
public:
    explicit DiscardingLog(int threshold = LOG_FINEST) : util::Log(threshold) {}

    void log(int, const char*) override {}
    void vlog(int, const char* format, va_list arguments) override __attribute__((format(printf, 3, 0))) {
        char buffer[512];
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
    }
};

}  // namespace testsupport

// A util::Log that prints every line to standard output as
// "<prefix><level>:<text>", for helper programs whose test reads their output.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "util/FormatString.h"
#include "util/Log.h"

namespace testsupport {

class PrintingLog : public util::Log {
public:
    explicit PrintingLog(int threshold = LOG_FINEST, std::string prefix = std::string())
        : util::Log(threshold), prefix_(std::move(prefix)) {}

    void log(int level, const char* text) override { std::printf("%s%d:%s\n", prefix_.c_str(), level, text); }
    void vlog(int level, const char* format, va_list arguments) override __attribute__((format(printf, 3, 0))) {
        log(level, util::formatStringV(format, arguments).c_str());
    }

private:
    std::string prefix_;
};

}  // namespace testsupport

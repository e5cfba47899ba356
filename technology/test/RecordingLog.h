// A util::Log that keeps every line it receives, for checking what the web
// request layer logged. Minimal and local until the shared test-support
// library offers one.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util/FormatString.h"
#include "util/Log.h"

namespace technologytest {

class RecordingLog : public util::Log {
public:
    explicit RecordingLog(int threshold = LOG_DEBUG) : util::Log(threshold) {}

    void log(int messageLevel, const char* text) override {
        if (isEnabled(messageLevel)) lines.emplace_back(messageLevel, text != nullptr ? text : "<null>");
    }
    void vlog(int messageLevel, const char* format, va_list arguments) override {
        if (isEnabled(messageLevel)) lines.emplace_back(messageLevel, util::formatStringV(format, arguments));
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const auto& line : lines) result.push_back(line.second);
        return result;
    }

    std::vector<std::pair<int, std::string>> lines;
};

}  // namespace technologytest

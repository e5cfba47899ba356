// A util::Log that keeps every line it is given, for tests that check what
// reached the log. The test owns it; any thread may log and read at once
// (readers get a copy).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "util/Log.h"
#include "util/StdMutex.h"

namespace testsupport {

class RecordingLog : public util::Log {
public:
    explicit RecordingLog(int threshold = LOG_FINEST) : util::Log(threshold) {}
    RecordingLog(const RecordingLog&) = delete;
    RecordingLog& operator=(const RecordingLog&) = delete;

    void log(int messageLevel, const char* text) override;
    void vlog(int messageLevel, const char* format, va_list arguments) override __attribute__((format(printf, 3, 0)));

    // Every line as "<level>:<text>", oldest first.
    std::vector<std::string> lines() const;
    // Every line's text alone, oldest first.
    std::vector<std::string> texts() const;
    // The lines as "<level>:<text>", each ended by a newline (for failure messages).
    std::string joined() const;
    // How many lines, in their "<level>:<text>" form, contain the part.
    size_t count(const std::string& part) const;
    bool contains(const std::string& part) const { return count(part) > 0; }
    bool empty() const;
    void clear();

private:
    struct Line {
        int level;
        std::string text;
    };

    mutable util::StdMutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace testsupport

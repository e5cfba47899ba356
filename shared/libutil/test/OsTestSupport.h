// Helpers shared by the OS layer tests: a log that records its lines and a
// scratch directory tree standing in for /proc, /sys and /etc.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "util/Log.h"

namespace ostest {

class RecordingLog : public util::Log {
public:
    explicit RecordingLog(int threshold = LOG_FINEST) : util::Log(threshold) {}
    void log(int level, const char* text) override {
        std::lock_guard<std::mutex> guard(mutex);
        lines.emplace_back(std::to_string(level) + ":" + text);
    }
    void vlog(int level, const char* format, va_list arguments) override {
        char buffer[2048];
        vsnprintf(buffer, sizeof buffer, format, arguments);
        log(level, buffer);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }
    size_t count(const std::string& part) {
        size_t n = 0;
        for (const std::string& line : snapshot()) n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// A temporary directory, removed with its content when the object goes.
class ScratchTree {
public:
    ScratchTree() {
        char pattern[] = "/tmp/kestrova-ostest-XXXXXX";
        const char* made = mkdtemp(pattern);
        root = made != nullptr ? made : "/tmp";
    }
    ~ScratchTree() {
        const std::string command = "rm -rf '" + root + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
    // Writes a file below the root, creating its directories.
    std::string write(const std::string& relative, const std::string& content) {
        std::string path = root;
        size_t start = 0;
        for (;;) {
            const size_t slash = relative.find('/', start);
            if (slash == std::string::npos) break;
            path = root + "/" + relative.substr(0, slash);
            mkdir(path.c_str(), 0700);
            start = slash + 1;
        }
        path = root + "/" + relative;
        std::ofstream out(path, std::ios::binary);
        out << content;
        return path;
    }
    std::string root;
};

// True when `unshare <flags>` can start a process here (unprivileged
// namespaces may be switched off).
inline bool unshareWorks(const char* flags) {
    return std::system((std::string("unshare ") + flags + " true >/dev/null 2>&1").c_str()) == 0;
}

// The "key=value" lines of a helper's output; a repeated key collects its
// values, one per line.
inline std::map<std::string, std::string> keyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string& value = values[line.substr(0, equals)];
        value += (value.empty() ? "" : "\n") + line.substr(equals + 1);
    }
    return values;
}

inline std::string dataDir() { return std::string(KESTROVA_TEST_DATA) + "/osapi"; }

}  // namespace ostest

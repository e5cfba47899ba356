// What the host and OS information tests share: the MD5 fold of a text as
// python3's hashlib computes it (an independent reading of the id rule), and
// the agent's log lines captured on a temporary console stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "testsupport/ChildProcess.h"
#include "util/AgentLog.h"

namespace agenttest {

// The first and last 8 MD5 bytes, big-endian, XORed. Requires: no single
// quote in the text.
inline std::uint64_t md5Fold(const std::string& text) {
    const testsupport::ChildResult result = testsupport::runShell(
        "python3 -c 'import hashlib,sys; d=hashlib.md5(sys.argv[1].encode()).digest(); "
        "print(int.from_bytes(d[:8],\"big\") ^ int.from_bytes(d[8:],\"big\"))' '" +
        text + "'");
    return result.exitCode == 0 ? std::stoull(result.output) : 0;
}

// The agent's log lines on a temporary console stream.
class ConsoleCapture {
public:
    explicit ConsoleCapture(util::AgentLog& log) : log_(log), file_(std::tmpfile()) {
        log.initConsole(file_);
        log.setConsoleLevel(util::Log::LOG_FINEST);
        log.setLevel(util::Log::LOG_FINEST);
    }
    ~ConsoleCapture() { std::fclose(file_); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string text() {
        // Lines wait in memory until the agent's log file is set up.
        log_.flushBuffered();
        std::fflush(file_);
        std::rewind(file_);
        std::string all;
        char buffer[4096];
        std::size_t read;
        while ((read = std::fread(buffer, 1, sizeof buffer, file_)) > 0) all.append(buffer, read);
        return all;
    }

private:
    util::AgentLog& log_;
    FILE* file_;
};

}  // namespace agenttest

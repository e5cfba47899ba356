// What the worker command tests share: a handler that records the lines its
// log is given (with the worker debug flag switchable), a sender that keeps
// each written frame's command id and body, and a clock the test moves.
#pragma once

#include <apr.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "agent/multiprocess/IMultiProcessHandler.h"
#include "agent/multiprocess/IWorkerEventSender.h"
#include "util/AgentLog.h"
#include "util/IClockProvider.h"

namespace workertest {

class CapturingLog : public util::AgentLog {
public:
    // The level is opened to the finest so that filtering by level should not hide a line a test
    // wants to count.
    CapturingLog() { setLevel(LOG_FINEST); }
    // Drops the level and copies the text, so tests can match by wording only. The lock lets
    // threads log while a test reads; text must not be null, since a std::string is built from it.
    void log(int, const char* text) override {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(text);
    }
    // Formats into a fixed buffer and passes the result to log(), so both ways of logging end in
    // one list. Text beyond 4095 characters is cut off.
    void vlog(int level, const char* format, va_list arguments) override __attribute__((format(printf, 3, 0))) {
        char text[4096];
        std::vsnprintf(text, sizeof(text), format, arguments);
        log(level, text);
    }
    // Counts lines, not occurrences: a line holding the part twice adds 1, and an empty part
    // matches every line.
    std::size_t count(const std::string& part) const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::size_t found = 0;
        for (const std::string& line : lines_) found += line.find(part) != std::string::npos ? 1 : 0;
        return found;
    }
    std::string joined() const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::string text;
        for (const std::string& line : lines_) text += line + "\n";
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class TestHandler : public agent::multiprocess::IMultiProcessHandler {
public:
    bool initialize() override { return true; }
    bool initializeCompanion() override { return true; }
    bool runCompanionIdle() override { return false; }
    void shutdown() override {}
    bool publishRuntimeConfiguration(std::int64_t, const char*, std::size_t) override { return true; }
    bool waitForCompanionInitialization(int) override { return true; }
    util::AgentLog* getLog() override { return &log; }
    bool isCommunicationLogged() const override { return false; }
    bool isWorkerLogged() const override { return workerLogged; }
    bool isLifecycleLogged() const override { return false; }
    std::string processTypeText() const override { return "pid(1) processType(WORKER)"; }

    CapturingLog log;
    bool workerLogged = true;
};

struct Frame {
    std::int32_t commandId;
    std::vector<apr_byte_t> body;
};

// Keeps every frame written; refuses while told to.
class CapturingSender : public agent::multiprocess::IWorkerEventSender {
public:
    // Every frame is built in the same buffer, so the caller must fill it and flush before the
    // next start, which clears it. The started counter also includes frames that flush() later
    // refuses.
    std::vector<apr_byte_t>& startCommand(std::int32_t commandId) override {
        ++started;
        commandId_ = commandId;
        buffer_.clear();
        return buffer_;
    }
    bool flush() override {
        if (refusing) return false;
        // Stores a copy of the body, so later commands cannot change frames already recorded.
        frames.push_back(Frame{commandId_, buffer_});
        return true;
    }
    bool refusing = false;
    int started = 0;
    std::vector<Frame> frames;

private:
    std::int32_t commandId_ = 0;
    std::vector<apr_byte_t> buffer_;
};

class ManualClock : public util::IClockProvider {
public:
    std::int64_t getTimeMicros() override { return micros; }
    std::int64_t getTimeMillis() override { return micros / 1000; }
    std::int64_t getTimeMillis(std::int64_t localMillis) override { return localMillis; }
    bool hasClusterTime() override { return false; }
    // Time stands still until a test adds to this. Milliseconds are derived by integer division,
    // so 1999 microseconds read as 1.
    std::int64_t micros = 1000000000;
};

}  // namespace workertest

// The agent's log: every subsystem writes here. Each message becomes one line
// (UTC stamp, thread id, padded level, origin word) sent to a console stream
// and to a size-rotated log file, each with its own threshold; lines wait in
// memory until the file is set up; repeats are folded. Owned by the agent;
// any thread may log. The write path runs under one recursive mutex, which the
// log never holds across a fork.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <apr_file_info.h>
#include <apr_pools.h>
#include <apr_time.h>

#include "util/AprPool.h"
#include "util/DirectoryEntry.h"
#include "util/LocalClockProvider.h"
#include "util/Log.h"
#include "util/StdMutex.h"

namespace util {

class AgentLog : public Log {
public:
    enum FormatFlag { MILLISECONDS = 1, MICROSECONDS = 2, PROCESS_ID = 4, THREAD_ID = 8 };
    enum Origin { ORIGIN_NONE = 0, ORIGIN_NATIVE = 1, ORIGIN_JAVA = 2, ORIGIN_DOTNET = 3, ORIGIN_NODEJS = 4 };
    static const size_t MAXIMUM_PENDING_LINES = 1000;
    static const uint64_t DEFAULT_MAXIMUM_FILE_SIZE = 10485760;

    AgentLog();
    ~AgentLog() override;
    AgentLog(const AgentLog&) = delete;
    AgentLog& operator=(const AgentLog&) = delete;

    void log(int messageLevel, const char* text) override;
    void vlog(int messageLevel, const char* format, va_list arguments) override __attribute__((format(printf, 3, 0)));
    // Logs with an explicit origin (0: the default origin).
    void logMessage(int messageLevel, const char* text, int origin);

    void setFileLevel(int threshold);
    void setConsoleLevel(int threshold);
    int getFileLevel() const { return fileThreshold_.load(std::memory_order_relaxed); }
    int getConsoleLevel() const { return consoleThreshold_.load(std::memory_order_relaxed); }
    // Requires: stream != NULL and the console not discarded.
    void initConsole(FILE* stream);
    // Requires: clockProvider != NULL; it must outlive its use by this log.
    void setClockProvider(IClockProvider* clockProvider);
    void resetClockProvider();
    void setFormatFlags(int flags) { formatFlags_.store(flags, std::memory_order_relaxed); }

    // Keeps lines in memory (when the console is off) until flushBuffered.
    void startBuffering();
    void flushBuffered();
    // Turns the console off for good and drops its pending lines.
    void discardBuffered();

    // Sets up the log file (opened at the first line that reaches it) and ages
    // the log directory when asked. Returns an APR status; never throws.
    [[nodiscard]] apr_status_t initFile(const std::string& path, uint64_t maximumFileSize, bool agingWanted);
    void closeFile();
    void setAgingDiagnostics(bool enabled) { agingDiagnostics_.store(enabled, std::memory_order_relaxed); }

    std::string formatTimestamp();
    std::string formatProcessThread() const;
    // Reports a failure of the log itself on the console, once per process.
    void reportOnce(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The path of the file now open or last opened.
    std::string getCurrentFilePath();
    // Whether a log file is set up and its directory's old logs are aged.
    bool isAgingFiles();
    // True for names of agent log files ("vemoragent...log").
    static bool isAgentLogFile(const std::string& name);

    // Origin used for messages that come with origin 0; any thread may change it.
    int getDefaultOrigin() const { return defaultOrigin_.load(std::memory_order_relaxed); }
    void setDefaultOrigin(int origin) { defaultOrigin_.store(origin, std::memory_order_relaxed); }

protected:
    virtual void addWrittenBytes(uint32_t count);
    [[nodiscard]] virtual apr_status_t rotateIfNeeded();

    // Opens the file of the current rotation index with the fopen mode.
    [[nodiscard]] apr_status_t openLogFile(const char* mode);
    [[nodiscard]] apr_status_t openFile();
    [[nodiscard]] apr_status_t rotate();

    util::StdRecursiveMutex& getMutex() KESTROVA_RETURN_CAPABILITY(mutex_) { return mutex_; }
    FILE* getFile() const { return file_; }
    int getRotationIndex() const { return rotationIndex_; }
    void setRotationIndex(int index) { rotationIndex_ = index; }
    uint64_t getMaximumFileSize() const { return maximumFileSize_; }
    bool hasBasePath() const { return !basePath_.empty(); }

private:
    // A line kept in memory for the console, the file or both: one copy
    // serves both while buffering.
    struct PendingLine {
        int level;
        bool forConsole;
        bool forFile;
        std::string text;
    };
    typedef std::vector<PendingLine> PendingLines;

    void write(const char* text, size_t length, int messageLevel, int origin);
    void writeLine(const char* text, size_t length, int messageLevel, int origin) KESTROVA_REQUIRES(mutex_);
    void writeWithoutMemory(const char* text, int messageLevel, int origin);
    void writePendingToFile(const char* stampAndIds, size_t length) KESTROVA_REQUIRES(mutex_);
    bool hasPendingForFile(int threshold) const KESTROVA_REQUIRES(mutex_);
    // Drops the lines' claim `flag` and the lines nobody claims any more.
    void dropPending(bool PendingLine::*flag) KESTROVA_REQUIRES(mutex_);
    // Write the stamp (at most MAXIMUM_STAMP_LENGTH bytes) or the ids (at most
    // MAXIMUM_IDS_LENGTH) at out and return their length.
    size_t writeTimestamp(char* out) KESTROVA_REQUIRES(mutex_);
    size_t writeProcessThread(char* out) const;
    // Writes '.' and the value in exactly that many decimal digits.
    static void writeDecimal(char* out, unsigned value, int digits);
    void updateLevel();
    void ageLogDirectory();
    apr_time_t newestRotationTime(const DirectoryEntry& entry, const std::string& directory, apr_pool_t* scratch);
    void agingDiagnostic(const char* format, ...) __attribute__((format(printf, 2, 3)));
    [[nodiscard]] bool removeAgedFile(const std::string& path, apr_pool_t* scratch);

    std::atomic<int> defaultOrigin_;
    // Scratch pools of file operations are made from it.
    AprPool pool_;
    LocalClockProvider builtInClock_;
    // Inline, beside what every line reads under it: a line touches few pages.
    util::StdRecursiveMutex mutex_;
    // Under the mutex, which every line takes anyway.
    IClockProvider* clockProvider_ KESTROVA_GUARDED_BY(mutex_);
    uint64_t maximumFileSize_;
    uint64_t writtenBytes_;
    std::atomic<int> formatFlags_;
    std::string logDirectory_;
    std::string configuredPath_;
    std::string basePath_;
    std::string currentFilePath_;
    std::vector<char> lastText_ KESTROVA_GUARDED_BY(mutex_);
    int repeatCount_ KESTROVA_GUARDED_BY(mutex_);
    int lastLevel_;
    int lastOrigin_;
    FILE* file_;
    std::atomic<int> consoleThreshold_;
    std::atomic<int> fileThreshold_;
    int rotationIndex_;
    bool agingWanted_;
    std::atomic<bool> agingDiagnostics_;
    bool buffering_ KESTROVA_GUARDED_BY(mutex_);
    FILE* console_;
    bool consoleValid_;
    PendingLines pending_ KESTROVA_GUARDED_BY(mutex_);
    size_t consolePendingCount_ KESTROVA_GUARDED_BY(mutex_);
    size_t filePendingCount_ KESTROVA_GUARDED_BY(mutex_);
    // The room the line is written into (only grows) and the date and time of
    // the last second logged; both under the mutex.
    struct SecondStamp {
        apr_time_t second = 0;
        size_t length = 0;
        char text[32];
    };
    static const size_t MAXIMUM_STAMP_LENGTH = 48;
    static const size_t MAXIMUM_IDS_LENGTH = 64;
    std::string line_ KESTROVA_GUARDED_BY(mutex_);
    SecondStamp secondStamp_ KESTROVA_GUARDED_BY(mutex_);
};

// The log that a helper (the platform-detection helpers) carries and logs
// through; helpers derive from it. Null: the helper logs nothing.
struct LogHolder {
    Log* log = nullptr;
};

// Hands level, format and arguments to the holder's log's vlog. Does not test
// the level; callers do. A null holder or log logs nothing.
void logThroughHolder(const LogHolder* holder, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace util

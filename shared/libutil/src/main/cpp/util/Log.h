// The logging interface every subsystem writes through: a level threshold and
// plain, printf-style and aligned entries. Callers test the threshold before
// formatting anything; any thread may read or change the threshold, and
// implementations decide the thread safety of their output.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <sstream>

namespace util {

class Log {
public:
    enum eLogLevel : int {
        LOG_FINEST = 0,
        LOG_FINER = 1,
        LOG_FINE = 2,
        LOG_CONFIG = 3,
        LOG_INFO = 4,
        LOG_WARNING = 5,
        LOG_SEVERE = 6,
        LOG_DEBUG = 7,
        LOG_NONE = 8
    };

    explicit Log(int threshold = LOG_INFO) : level_(threshold) {}
    virtual void log(int messageLevel, const char* text) = 0;
    virtual void vlog(int messageLevel, const char* format, va_list arguments)
        __attribute__((format(printf, 3, 0))) = 0;
    virtual ~Log() = default;

    // True when a message of this level passes the threshold.
    bool isEnabled(int messageLevel) const { return getLevel() <= messageLevel; }
    // Only the value matters to readers, so relaxed order is enough.
    int getLevel() const { return level_.load(std::memory_order_relaxed); }
    void setLevel(int threshold) { level_.store(threshold, std::memory_order_relaxed); }

    void logf(int messageLevel, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logAligned(int messageLevel, size_t width, const char* label, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

private:
    std::atomic<int> level_;
};

// Collects one line through stream operators and logs it when destroyed.
// Requires: the caller has tested the level.
class LogStream {
public:
    LogStream(Log* log, int level) : log_(log), level_(level) {}
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    template <class T>
    LogStream& operator<<(const T& value) {
        stream_ << value;
        return *this;
    }

private:
    Log* log_;
    int level_;
    std::ostringstream stream_;
};

// The seven-character name of a level 0 to 8.
const char* logLevelName(int level);
// Parses a level text; unknown texts give 4 (info).
int parseLogLevel(const char* text);
bool isValidLogLevel(const char* text);

}  // namespace util

// Formats and logs only when the log exists and its threshold admits the level.
#define KESTROVA_LOGF(logPointer, messageLevel, ...)                            \
    do {                                                                        \
        ::util::Log* kestrovaLog_ = (logPointer);                               \
        if (kestrovaLog_ != nullptr && kestrovaLog_->isEnabled(messageLevel)) { \
            kestrovaLog_->logf((messageLevel), __VA_ARGS__);                    \
        }                                                                       \
    } while (false)

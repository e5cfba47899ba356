/*
 * Holds the non-virtual parts of logging: formatting entries, writing a collected stream line, and
 * translating between level numbers and names. logf() hands its arguments to the virtual vlog(),
 * while logAligned() and LogStream build the whole text first and pass it to the virtual log().
 * Both parsing functions rest on findLogLevel() and differ only in how they treat an unknown text.
 */
#include "util/Log.h"

#include <cstdio>
#include <cstring>
#include <locale>
#include <string>
#include <vector>

#include "util/HotPath.h"
#include "util/LogLevelNames.h"

namespace util {

namespace {

static_assert(LOG_LEVEL_COUNT == Log::LOG_NONE + 1, "a name for every level");

// Returns the level for a recognised text, or -1.
int findLogLevel(const char* text) {
    std::string value(text);
    // The prefix is tested before blanks are trimmed, so "LOG_INFO " is recognised but " LOG_INFO"
    // is not.
    if (value.compare(0, 4, "LOG_") == 0) {
        return findLogLevel(value.c_str() + 4);
    }
    const std::locale locale;
    size_t begin = 0;
    size_t end = value.size();
    while (begin < end && std::isspace(value[begin], locale)) ++begin;
    while (end > begin && std::isspace(value[end - 1], locale)) --end;
    value = value.substr(begin, end - begin);
    for (char& c : value) c = std::tolower(c, locale);
    // Pads or cuts to the length of the table's names: "info" becomes "info   " and matches index
    // 4, and "warnings" is cut to "warning".
    value.resize(LOG_LEVEL_NAME_LENGTH, ' ');
    if (value.compare(0, 4, "off ") == 0) return Log::LOG_NONE;
    for (size_t i = 0; i < LOG_LEVEL_COUNT; ++i) {
        if (value == LOG_LEVEL_NAMES[i]) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

KESTROVA_HOT void Log::logf(int messageLevel, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vlog(messageLevel, format, arguments);
    va_end(arguments);
}

void Log::logAligned(int messageLevel, size_t width, const char* label, const char* format, ...) {
    if (messageLevel < getLevel()) return;
    std::string text(label);
    text += ' ';
    // Dots fill up to width - 1 and the blank below completes the width: width 10 and "Port" give
    // "Port .... ". A longer label is cut.
    text.resize(width > 0 ? width - 1 : 0, '.');
    text += ' ';
    std::vector<char> buffer(512);
    for (;;) {
        // vsnprintf uses up the argument list, so each attempt with a larger buffer starts a new
        // one.
        va_list arguments;
        va_start(arguments, format);
        int length = vsnprintf(buffer.data(), buffer.size(), format, arguments);
        va_end(arguments);
        if (length < 0) {
            buffer[0] = '\0';
            break;
        }
        if (static_cast<size_t>(length) < buffer.size() - 1) break;
        buffer.resize(buffer.size() * 2);
    }
    text += buffer.data();
    log(messageLevel, text.c_str());
}

LogStream::~LogStream() {
    try {
        if (log_ != nullptr) log_->log(level_, stream_.str().c_str());
    } catch (...) {
        // a destructor must not throw; the line is lost
    }
}

KESTROVA_HOT const char* logLevelName(int level) {
    if (level < 0 || level > Log::LOG_NONE) return "none   ";
    return LOG_LEVEL_NAMES[level];
}

int parseLogLevel(const char* text) {
    int level = findLogLevel(text);
    return level < 0 ? Log::LOG_INFO : level;
}

bool isValidLogLevel(const char* text) { return findLogLevel(text) >= 0; }

}  // namespace util

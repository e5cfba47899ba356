/*
 * Keeps each line as its level and text and builds the "<level>:<text>" form only when a reader
 * asks for it. vlog formats and hands the result to log, the one place that appends. joined and
 * count work on the copy that lines returns, so they take no lock themselves.
 */
#include "testsupport/RecordingLog.h"

#include "util/FormatString.h"
#include "util/LockGuard.h"

namespace testsupport {

namespace {

std::string withLevel(int level, const std::string& text) { return std::to_string(level) + ":" + text; }

}  // namespace

void RecordingLog::log(int messageLevel, const char* text) {
    util::LockGuard guard(mutex_);
    // A null text is kept as an empty line, since a std::string must not be built from null.
    lines_.push_back(Line{messageLevel, text != nullptr ? text : ""});
}

void RecordingLog::vlog(int messageLevel, const char* format, va_list arguments) {
    log(messageLevel, util::formatStringV(format, arguments).c_str());
}

std::vector<std::string> RecordingLog::lines() const {
    util::LockGuard guard(mutex_);
    std::vector<std::string> result;
    result.reserve(lines_.size());
    for (const Line& line : lines_) result.push_back(withLevel(line.level, line.text));
    return result;
}

std::vector<std::string> RecordingLog::texts() const {
    util::LockGuard guard(mutex_);
    std::vector<std::string> result;
    result.reserve(lines_.size());
    for (const Line& line : lines_) result.push_back(line.text);
    return result;
}

std::string RecordingLog::joined() const {
    std::string result;
    for (const std::string& line : lines()) result += line + "\n";
    return result;
}

size_t RecordingLog::count(const std::string& part) const {
    size_t matches = 0;
    // A line counts once however often it holds the part; the level prefix is searched too, so
    // "3:" finds "3:aa".
    for (const std::string& line : lines()) {
        if (line.find(part) != std::string::npos) ++matches;
    }
    return matches;
}

bool RecordingLog::empty() const {
    util::LockGuard guard(mutex_);
    return lines_.empty();
}

void RecordingLog::clear() {
    util::LockGuard guard(mutex_);
    lines_.clear();
}

}  // namespace testsupport

/*
 * Builds the failure texts of the OS layer by putting an operation name before a fixed phrase, and
 * turns errno values into readable text. Permanence travels inside the message:
 * notImplementedMessage appends PERMANENT_ERROR and isPermanent finds it by substring search, so
 * the marker survives when joinResultMessage or operationScopedMessage wraps the text.
 */
#include "util/osapi/ErrorText.h"

#include <cerrno>
#include <cstring>

#include <boost/format.hpp>

#include "util/LastErrorResult.h"
#include "util/Result.h"

namespace util {
namespace osapi {

const char* const PERMANENT_ERROR = " - Permanent error occurred";

namespace {

// Compares fixed characters instead of calling std::isspace, so the locale has no influence and
// negative char values are acceptable.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string prefixed(const std::string& op, const std::string& text) {
    return (boost::format("%s: ") % op).str() + text;
}

}  // namespace

std::string errorText(int error) {
    const int saved = errno;
    char buffer[256];
    buffer[0] = '\0';
    // The GNU variant may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    std::string result = text != nullptr ? text : "";
    // strerror_r may itself change errno, so the caller's value is put back once the text is
    // copied.
    errno = saved;
    size_t begin = 0;
    size_t end = result.size();
    while (begin < end && isBlank(result[begin])) ++begin;
    while (end > begin && isBlank(result[end - 1])) --end;
    result = result.substr(begin, end - begin);
    // Text that was empty or all blanks ends up here, giving for example "Unknown error code: 5"
    // for error 5.
    if (result.empty()) result = (boost::format("Unknown error code: %d") % error).str();
    return result;
}

bool isPermanentMessage(const std::string& text) { return text.find(PERMANENT_ERROR) != std::string::npos; }

// A success is never permanent, even if its message holds the marker; OsResultCache uses this test
// to stop rereading a source.
bool isPermanent(const Result& result) { return !result.isSuccess() && isPermanentMessage(result.getMessage()); }

std::string readFailedMessage(const std::string& op, const std::string& what) {
    return prefixed(op, (boost::format("Failed to read '%s'") % what).str());
}

std::string operationFailedMessage(const std::string& op, const std::string& operation, const std::string& target) {
    return prefixed(op, (boost::format("Operation '%s' failed on '%s'") % operation % target).str());
}

std::string conversionFailedMessage(const std::string& op, const std::string& value) {
    return prefixed(op, (boost::format("Failed to convert '%s'") % value).str());
}

std::string exceptionMessage(const std::string& op, const std::string& what) {
    return prefixed(op, (boost::format("Exception occurred: '%s'") % what).str());
}

std::string notImplementedMessage(const std::string& op) {
    return prefixed(op, std::string("Function not implemented") + PERMANENT_ERROR);
}

std::string functionCallFailedMessage(const std::string& op, const std::string& call) {
    return prefixed(op, (boost::format("Function call '%s' failed") % call).str());
}

std::string joinResultMessage(const std::string& prefix, const Result& result, const std::string& separator) {
    return (boost::format("%1%%3%%2%") % prefix % result.getMessage() % separator).str();
}

std::string operationScopedMessage(const std::string& op, const std::string& text) {
    return (boost::format("%1%(): %2%") % op % text).str();
}

Result lastErrorFailure(const std::string& text) {
    const LastErrorResult captured(text);
    // With errno 0 the captured object is a success; returning it would hide the failure, so one
    // is built from the text alone.
    return captured.isSuccess() ? Result(text) : Result(captured);
}

}  // namespace osapi
}  // namespace util

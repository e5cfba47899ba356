// Error texts and the fixed message forms of the OS layer: every failure
// message names the operation that failed; the permanent marker flags a
// failure that retrying cannot cure. Free functions, callable from any thread.
#pragma once

#include <string>

namespace util {
class Result;

namespace osapi {

// Appended to a message whose failure retrying cannot cure.
extern const char* const PERMANENT_ERROR;

// The C library's text for an error number, trimmed; errno is preserved.
std::string errorText(int error);

// True when the marker occurs anywhere in the text.
bool isPermanentMessage(const std::string& text);
bool isPermanent(const Result& result);

// "<op>: Failed to read '<what>'"
std::string readFailedMessage(const std::string& op, const std::string& what);
// "<op>: Operation '<operation>' failed on '<target>'"
std::string operationFailedMessage(const std::string& op, const std::string& operation, const std::string& target);
// "<op>: Failed to convert '<value>'"
std::string conversionFailedMessage(const std::string& op, const std::string& value);
// "<op>: Exception occurred: '<what>'"
std::string exceptionMessage(const std::string& op, const std::string& what);
// "<op>: Function not implemented - Permanent error occurred"
std::string notImplementedMessage(const std::string& op);
// "<op>: Function call '<call>' failed"
std::string functionCallFailedMessage(const std::string& op, const std::string& call);
// prefix, separator, then the result's text
std::string joinResultMessage(const std::string& prefix, const Result& result, const std::string& separator = ": ");
// "<op>(): <text>"
std::string operationScopedMessage(const std::string& op, const std::string& text);

// The failure of a system call right after it: the text, ": " and the error
// text of errno; the text alone when errno is 0.
Result lastErrorFailure(const std::string& text);

}  // namespace osapi
}  // namespace util

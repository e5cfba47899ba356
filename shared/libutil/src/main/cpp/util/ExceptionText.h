// The text an exception was thrown with, for log lines and error texts.
// Stateless; any thread.
#pragma once

#include <exception>
#include <string>

namespace util {

// The message of one of ours (without class, location and stack trace), else what().
std::string getExceptionText(const std::exception& error);

}  // namespace util

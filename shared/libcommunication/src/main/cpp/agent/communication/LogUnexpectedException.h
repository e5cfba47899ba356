// The shared log line for an exception that reached an entry point which must
// not let it through (library constructors, SDK and bus entries). Stateless;
// any thread.
#pragma once

namespace util {
class Log;
}

namespace agent {
namespace communication {

// Logs the exception being handled at warning level: "Unexpected exception
// <context>: <text>" for a std::exception, else "Unexpected non-standard
// exception <context>". Nothing without a log or when the log leaves out
// warnings. Never throws.
// Requires: called inside a catch handler.
void logUnexpectedException(util::Log* log, const char* context) noexcept;

}  // namespace communication
}  // namespace agent

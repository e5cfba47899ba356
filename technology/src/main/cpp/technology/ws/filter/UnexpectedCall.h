// The one severe line that a fragment class writes for an operation it does
// not support: "Unexpected call to <class>::<operation> => HTML injection may
// not work as expected". Stateless; any thread.
#pragma once

namespace util {
class Log;
}

namespace technology {
namespace ws {
namespace filter {

// Writes the line at level 6 when the log exists and admits it.
void logUnexpectedCall(util::Log* log, const char* className, const char* operation);

}  // namespace filter
}  // namespace ws
}  // namespace technology

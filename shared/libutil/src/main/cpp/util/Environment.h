// The add-on's own, thread-safe access to the process environment. The C
// library's getenv is not safe against a concurrent setenv, so every read in
// the agent goes through a private copy of the environ pointer array that is
// read under a lock and rebuilt only when the agent itself changes the
// environment. This is the only source file that may touch the C library's
// environment functions; any thread may call these.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace util {
namespace environment {

// The value inside the environment string, or null when not set. The pointer
// refers to the C library's string, not to the copy.
const char* getenv(const char* name);
// The C library's functions, found by name at run time, followed by a rebuild
// of the private copy; -1 when the C library's function cannot be found.
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
int putenv(char* assignment);

// The value of a variable; empty when not set, present and empty when set to "".
std::optional<std::string> get(const std::string& name);
// Every NAME=value string of the environment, in order. Throws
// util::BaseException "environ NULL" when there is no environment.
std::vector<std::string> get_strings();
// The value of "QV_" + name, else of "VEMOR_" + name, else "".
std::string getPrefixedValue(const std::string& name);
// The full name of the variable that getPrefixedValue would read, or "".
std::string getPrefixedName(const std::string& name);

}  // namespace environment
}  // namespace util

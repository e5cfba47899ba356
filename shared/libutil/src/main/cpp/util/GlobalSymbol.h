// Looks a name up in the process's global symbol scope: the main program and
// every library loaded with global binding. The technology loader's entries
// find their host's functions this way. Any thread.
#pragma once

namespace util {

// Stores the symbol's address and returns true when the name is found; false
// (address null) when it is missing or the scope cannot be opened.
[[nodiscard]] bool findGlobalSymbol(const char* name, void** address) noexcept;

}  // namespace util

// Looks a name up in the process's global symbol scope: the main program and
// the libraries loaded into the global scope. Stateless; any thread.
#pragma once

#include <cstddef>

namespace util {

// Stores the symbol's address and returns true when the name is found; false
// when the scope cannot be opened or the name is missing (address untouched).
// Requires: APR is initialised.
bool findGlobalSymbol(const char* name, void** address);

// What the dynamic linker knows of the data object that starts at address:
// its size in bytes; false for an unknown address or one that is no data
// object's start (a function, say).
bool getDataSymbolSize(const void* address, std::size_t* size);

}  // namespace util

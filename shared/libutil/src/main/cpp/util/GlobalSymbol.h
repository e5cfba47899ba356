// Looks a name up in the process's global symbol scope: the main program and
// every library loaded with global binding. The technology loader's entries
// find their host's functions and data this way. Stateless; any thread.
#pragma once

#include <cstddef>

namespace util {

// Stores the symbol's address and returns true when the name is found; false
// (address null) when it is missing or the scope cannot be opened.
// Requires: APR is initialised.
[[nodiscard]] bool findGlobalSymbol(const char* name, void** address) noexcept;

// The function of that name in the global scope as the given pointer type,
// null when it is missing.
template <class Function>
Function findGlobalFunction(const char* name) noexcept {
    void* address = nullptr;
    return findGlobalSymbol(name, &address) ? reinterpret_cast<Function>(address) : nullptr;
}

// What the dynamic linker knows of the data object that starts at address:
// its size in bytes; false for an unknown address or one that is no data
// object's start (a function, say).
[[nodiscard]] bool getDataSymbolSize(const void* address, std::size_t* size);

}  // namespace util

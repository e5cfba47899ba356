// Readable names of C++ symbols and types for log lines and stack traces.
// Stateless; any thread.
#pragma once

#include <string>
#include <typeinfo>

namespace util {

// The Itanium-ABI demangling of a mangled name; the name itself when it
// cannot be demangled.
std::string demangle(const char* mangledName);

// The demangled name of a type; a type with internal linkage (marked by a
// leading '*') is named like any other, with "(anonymous namespace)" in it.
std::string typeName(const std::type_info& type);

}  // namespace util

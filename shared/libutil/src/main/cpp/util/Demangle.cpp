/*
 * Turns mangled symbol names into readable text through the C++ ABI's demangler, whose malloc'ed
 * result a unique_ptr frees after the copy; typeName strips a type name's leading '*' and then
 * calls demangle.
 */
#include "util/Demangle.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace util {

std::string demangle(const char* mangledName) {
    if (mangledName == nullptr) return std::string();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangledName, nullptr, nullptr, &status),
                                                     std::free);
    return (status == 0 && demangled != nullptr) ? std::string(demangled.get()) : std::string(mangledName);
}

std::string typeName(const std::type_info& type) {
    const char* name = type.name();
    if (*name == '*') ++name;
    return demangle(name);
}

}  // namespace util

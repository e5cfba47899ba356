/*
 * Looks texts up by contents and copies each to the heap on first sight only.
 */
#include "utilities/StringInternalizer.h"

#include <memory>

namespace Node {

StringInternalizer::~StringInternalizer() {
    for (const char* copy : copies_) delete[] copy;
}

const char* StringInternalizer::operator()(const char* text) {
    auto found = copies_.lower_bound(text);
    if (found != copies_.end() && std::strcmp(text, *found) == 0) return *found;
    const std::size_t size = std::strlen(text) + 1;
    // Held by unique_ptr so that a throwing insert frees it; released once the set has it.
    std::unique_ptr<char[]> copy(new char[size]);
    std::memcpy(copy.get(), text, size);
    copies_.insert(found, copy.get());
    return copy.release();
}

}  // namespace Node

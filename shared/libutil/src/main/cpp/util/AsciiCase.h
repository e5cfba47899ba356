// ASCII-only case folding for protocol texts (host names, keys) whose other
// bytes must stay as they are. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace util {

inline char asciiToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A copy with A-Z lowered.
inline std::string asciiToLower(std::string text) {
    for (char& c : text) c = asciiToLower(c);
    return text;
}

// The first length bytes of both equal when A-Z are lowered.
inline bool asciiEqualsIgnoreCase(const char* left, const char* right, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (asciiToLower(left[i]) != asciiToLower(right[i])) return false;
    }
    return true;
}

}  // namespace util

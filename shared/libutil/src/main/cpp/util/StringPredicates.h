// The two C-string predicates of the detections: whole-string equality and
// prefix test. Pure; any thread.
#pragma once

#include <cstring>

namespace util {

// Requires: both texts are not null.
inline bool equals(const char* text, const char* other) { return std::strcmp(text, other) == 0; }

// A text shorter than the prefix never matches. Requires: both are not null.
inline bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace util

// Small text predicates: whole-string equality, prefix and suffix tests.
// Pure; any thread.
#pragma once

#include <cstring>
#include <string_view>

namespace util {

// Requires: both texts are not null.
inline bool equals(const char* text, const char* other) { return std::strcmp(text, other) == 0; }

// A text shorter than the prefix never matches. Requires: both are not null.
[[nodiscard]] inline bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A text shorter than the suffix never matches.
inline bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace util

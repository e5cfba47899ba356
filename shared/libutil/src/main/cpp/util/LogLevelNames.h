// The names of the log levels as log lines show them, indexed by level: all
// padded to one length, which the line writer copies without measuring.
#pragma once

#include <cstddef>

namespace util {

constexpr size_t LOG_LEVEL_NAME_LENGTH = 7;
constexpr char LOG_LEVEL_NAMES[][LOG_LEVEL_NAME_LENGTH + 1] = {"finest ", "finer  ", "fine   ", "config ", "info   ",
                                                               "warning", "severe ", "debug  ", "none   "};
constexpr size_t LOG_LEVEL_COUNT = sizeof LOG_LEVEL_NAMES / sizeof LOG_LEVEL_NAMES[0];

// Every name of the table has exactly the length.
template <size_t COUNT, size_t SIZE>
constexpr bool haveLength(const char (&names)[COUNT][SIZE], size_t first, size_t length) {
    for (size_t i = first; i < COUNT; ++i) {
        for (size_t j = 0; j < length; ++j) {
            if (names[i][j] == '\0') return false;
        }
        if (names[i][length] != '\0') return false;
    }
    return true;
}

static_assert(haveLength(LOG_LEVEL_NAMES, 0, LOG_LEVEL_NAME_LENGTH), "a level name of another length");

}  // namespace util

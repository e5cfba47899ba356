// One entry of the high-resolution timer mode table that the "hirestimer"
// option selects from. Plain constant data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace agent {

struct TimerMode {
    const char* name;
    int32_t modeBits;
    bool takesParameter;
    const char* parameterName;  // null when there is no parameter

    static constexpr int32_t DEFAULT_MODE_BITS = 63;

    // The table in its fixed order.
    static const std::vector<TimerMode>& getTable();
    // 'pmc0x<counter>|cpu|os|runtime|posix|auto(default)'
    static std::string describe(const std::vector<TimerMode>& modes);
    // Matches text against the modes in order; on a match sets modeBits and, for
    // an entry with a parameter, counter (hexadecimal rest of the text).
    [[nodiscard]] static bool select(const std::vector<TimerMode>& modes, const std::string& text, int32_t& modeBits,
                                     int32_t& counter);
};

}  // namespace agent

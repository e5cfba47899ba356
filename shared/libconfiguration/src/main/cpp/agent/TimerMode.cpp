/*
 * Holds the fixed table of timer modes, renders a mode list as help text, and turns an option text
 * into mode bits by trying the entries in order.
 */
#include "agent/TimerMode.h"

#include <cstdlib>
#include <cstring>

namespace agent {

const std::vector<TimerMode>& TimerMode::getTable() {
    static const std::vector<TimerMode> table = {
        {"pmc0x", 16, true, "counter"}, {"cpu", 2, false, nullptr},    {"os", 4, false, nullptr},
        {"runtime", 1, false, nullptr}, {"posix", 32, false, nullptr}, {"auto", 63, false, nullptr},
    };
    return table;
}

std::string TimerMode::describe(const std::vector<TimerMode>& modes) {
    std::string text;
    for (const TimerMode& mode : modes) {
        if (!text.empty()) text += '|';
        text += mode.name;
        if (mode.takesParameter && mode.parameterName != nullptr) {
            text += '<';
            text += mode.parameterName;
            text += '>';
        }
        // The default is recognised by its bits, not its name or position: "auto" with 63 gives
        // "auto(default)".
        if (mode.modeBits == DEFAULT_MODE_BITS) text += "(default)";
    }
    return text;
}

bool TimerMode::select(const std::vector<TimerMode>& modes, const std::string& text, int32_t& modeBits,
                       int32_t& counter) {
    for (const TimerMode& mode : modes) {
        if (mode.takesParameter) {
            size_t length = std::strlen(mode.name);
            // Compares only the prefix, so "pmc0x1F" matches and the base-16 parse of "1F" sets
            // counter to 31.
            if (text.compare(0, length, mode.name) != 0) continue;
            modeBits = mode.modeBits;
            counter = static_cast<int32_t>(std::strtol(text.c_str() + length, nullptr, 16));
            return true;
        }
        // Exact, case-sensitive match; counter keeps the caller's value here, and both outputs do
        // when nothing matches.
        if (text == mode.name) {
            modeBits = mode.modeBits;
            return true;
        }
    }
    return false;
}

}  // namespace agent

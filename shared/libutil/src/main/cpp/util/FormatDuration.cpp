/*
 * Splits a millisecond count into units and prints from the largest nonzero one down, keeping
 * zeros below it: 86400000 gives "1d 0h 0m 0s".
 */
#include "util/FormatDuration.h"

#include <sstream>

namespace util {

std::string formatDuration(int64_t milliseconds) {
    std::ostringstream text;
    // unsigned magnitude: INT64_MIN has no positive counterpart
    uint64_t ms = static_cast<uint64_t>(milliseconds);
    if (milliseconds < 0) {
        text << "-";
        ms = 0 - ms;
    }
    const uint64_t days = ms / 86400000;
    // Each unit is the total count less what the larger unit covers: 90061001 ms is 25 hours, less
    // 24 for one day, leaves 1.
    const uint64_t hours = ms / 3600000 - days * 24;
    const uint64_t minutes = ms / 60000 - (ms / 3600000) * 60;
    const uint64_t seconds = ms / 1000 - (ms / 60000) * 60;
    const uint64_t fraction = ms % 1000;
    if (days > 0) {
        text << days << "d " << hours << "h " << minutes << "m ";
    } else if (hours > 0) {
        text << hours << "h " << minutes << "m ";
    } else if (minutes > 0) {
        text << minutes << "m ";
    }
    if (fraction == 0) {
        text << seconds;
    } else {
        text << static_cast<double>(seconds) + static_cast<double>(fraction) / 1000.0;
    }
    text << "s";
    return text.str();
}

}  // namespace util

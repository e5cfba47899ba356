/*
 * Turns the text of a "cpu" line into tick sums in one pass from left to right. One helper cuts
 * the next token at the cursor, the other makes a number of it, and the parser gathers up to ten
 * numbers before it adds them into the groups of CpuTicks.
 */
#include "osmetrics/linux/ProcStatCpuLine.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/Log.h"

namespace osmetrics {
namespace linux {

namespace {
const int VALUES = 10;

// The next token of blanks and tabs; the line end is part of the last token.
bool nextToken(const char*& cursor, std::string& token) {
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    if (*cursor == '\0') return false;
    const char* start = cursor;
    while (*cursor != '\0' && *cursor != ' ' && *cursor != '\t') ++cursor;
    token.assign(start, cursor);
    return true;
}

// A decimal signed 64-bit value; a trailing line end is allowed.
bool parseValue(const std::string& token, int64_t& value) {
    const size_t end = token.find_last_not_of("\r\n");
    // A token of nothing but line-end characters is no number; the caller tells this harmless case
    // from a bad value.
    if (end == std::string::npos) return false;
    const std::string digits = token.substr(0, end + 1);
    char* stop = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so an old error
    // would refuse a good value.
    errno = 0;
    const long long parsed = std::strtoll(digits.c_str(), &stop, 10);
    if (errno != 0 || stop == digits.c_str() || *stop != '\0') return false;
    value = parsed;
    return true;
}
}  // namespace

CpuLineStatus parseCpuLine(const char* line, CpuTicks& ticks, util::Log* debugLog) {
    const int debug = util::Log::LOG_DEBUG;
    const char* cursor = line != nullptr ? line : "";
    std::string token;
    if (!nextToken(cursor, token) || token != "cpu") {
        KESTROVA_LOGF(debugLog, debug, "Format of /proc/stat to read cpu usages is invalid");
        return CpuLineStatus::BAD_FORMAT;
    }
    // Zeroed so that columns missing from a short line add nothing to the sums below.
    uint64_t values[VALUES] = {};
    int count = 0;
    while (count < VALUES && nextToken(cursor, token)) {
        int64_t value = 0;
        if (!parseValue(token, value)) {
            // Only a line end may follow the last value.
            if (token.find_first_not_of("\r\n") == std::string::npos) break;
            KESTROVA_LOGF(debugLog, debug, "Invalid value '%s' in /proc/stat line 'cpu'", token.c_str());
            return CpuLineStatus::BAD_VALUE;
        }
        if (value < 0) {
            KESTROVA_LOGF(debugLog, debug, "Invalid (negative) value in /proc/stat line 'cpu'");
            return CpuLineStatus::BAD_VALUE;
        }
        values[count++] = static_cast<uint64_t>(value);
    }
    // With ten values read, the cursor stands behind the tenth; a lone line end there is no
    // eleventh value.
    if (count == VALUES && nextToken(cursor, token) && token.find_first_not_of("\r\n") != std::string::npos) {
        KESTROVA_LOGF(debugLog, debug,
                      "Warning: /proc/stat may provide additional CPU time contributing values - CPU times may be "
                      "inaccurate compared to system tools");
    } else if (count < VALUES) {
        KESTROVA_LOGF(debugLog, debug,
                      "Warning: /proc/stat may provide less expected CPU time contributing values - CPU times may "
                      "be inaccurate compared to system tools");
    }
    ticks.user = values[0] + values[1];
    ticks.system = values[2] + values[5] + values[6];
    ticks.idle = values[3];
    ticks.iowait = values[4];
    ticks.steal = values[7];
    // Summed from the groups, not from all ten values, so guest ticks are not counted twice: "200
    // 0 200 1400 100 0 0 100 5 5" gives 2000, not 2010.
    ticks.total = ticks.system + ticks.user + ticks.idle + ticks.iowait + ticks.steal;
    return CpuLineStatus::OK;
}

}  // namespace linux
}  // namespace osmetrics

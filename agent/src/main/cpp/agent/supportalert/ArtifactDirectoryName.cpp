/*
 * Turns a time into the 14-digit stamp that begins an artifact directory's name, and reads such a
 * name back into a time and a process id. The reader splits the name at its one underscore, cuts
 * the stamp into fixed-width fields, and passes the fields and the process id through the same
 * number reader. The outputs are assigned only after all checks have passed.
 */
#include "agent/supportalert/ArtifactDirectoryName.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <limits>

namespace agent {
namespace supportalert {

namespace {

constexpr std::size_t TIMESTAMP_LENGTH = 14;

// The whole text as a decimal number: leading blanks, then an optional sign,
// then at least one digit and nothing else.
bool readWhole(const std::string& text, bool allowMinus, std::uint64_t limit, bool& negative, std::uint64_t& value) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
    negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        if (negative && !allowMinus) return false;
        ++at;
    }
    if (at == text.size()) return false;
    value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so value can neither pass limit nor wrap: with limit 99999
        // and digit 5 the bound is 9999, so 9999 goes on to 99995 while 10000 is refused.
        if (value > (limit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool readField(const std::string& digits, std::size_t offset, std::size_t length, int& out) {
    bool negative = false;
    std::uint64_t value = 0;
    // The caller has checked the stamp's length, so substr stays in range; four digits reach 9999
    // at most, which fits an int.
    if (!readWhole(digits.substr(offset, length), true, 99999, negative, value)) return false;
    out = negative ? -static_cast<int>(value) : static_cast<int>(value);
    return true;
}

}  // namespace

std::string formatDirectoryTimestamp(apr_time_t time) {
    apr_time_exp_t local{};
    // When the local conversion fails, the UTC fields fill the stamp instead.
    if (apr_time_exp_lt(&local, time) != APR_SUCCESS) {
        (void)apr_time_exp_gmt(&local, time);
    }
    char text[64];  // room for any field values, though a real date needs 15
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give "202401".
    std::snprintf(text, sizeof text, "%04i%02i%02i%02i%02i%02i", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool parseDirectoryName(const std::string& name, apr_time_t& time, std::uint64_t& processId) {
    const std::size_t separator = name.find('_');
    if (separator == std::string::npos || name.find('_', separator + 1) != std::string::npos) return false;
    const std::string stamp = name.substr(0, separator);
    if (stamp.size() != TIMESTAMP_LENGTH) return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readField(stamp, 0, 4, year) || !readField(stamp, 4, 2, month) || !readField(stamp, 6, 2, day) ||
        !readField(stamp, 8, 2, hour) || !readField(stamp, 10, 2, minute) || !readField(stamp, 12, 2, second)) {
        return false;
    }
    bool negative = false;
    std::uint64_t pid = 0;
    if (!readWhole(name.substr(separator + 1), false, std::numeric_limits<std::uint64_t>::max(), negative, pid)) {
        return false;
    }
    // Day 31 passes for every month; mktime carries the excess, so 20230231 becomes 3 March 2023.
    if (month < 1 || month > 12 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;  // the zone's rule for that date decides
    const std::time_t seconds = std::mktime(&fields);
    // mktime also returns -1 when it cannot represent the time, so this test covers that failure
    // too.
    if (seconds < 0) return false;
    time = apr_time_from_sec(static_cast<apr_time_t>(seconds));
    processId = pid;
    return true;
}

}  // namespace supportalert
}  // namespace agent

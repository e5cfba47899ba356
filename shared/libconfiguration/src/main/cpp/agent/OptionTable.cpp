/*
 * Maps option keys to rows and turns value texts into configuration fields. parseValue picks a
 * parser by the row's type, and that parser writes through the row's target pointer. The numeric
 * and word parsers check the text first and store last, so a refused value changes nothing. Their
 * warnings pass the value through maskSecretText, because the text ends up in the log.
 */
#include "agent/OptionTable.h"

#include <apr_strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "agent/SecretMasking.h"
#include "util/Log.h"
#include "util/String.h"

namespace agent {

namespace {

// Case-insensitive natural comparison, white space skipped: " true" and "TRUE" match "true".
bool matches(const char* value, const char* word) { return apr_strnatcasecmp(value, word) == 0; }

// Names a default in the words parseTriState accepts; a number other than -1 and 1 reads as "no".
const char* triStateName(int64_t value) {
    if (value == -1) return "auto";
    return value == 1 ? "yes" : "no";
}

void parseBool(const std::string& key, const OptionEntry& entry, const char* value, util::Log* log) {
    bool& field = *static_cast<bool*>(entry.target);
    if (matches(value, "yes") || matches(value, "true")) {
        field = true;
    } else if (matches(value, "no") || matches(value, "false")) {
        field = false;
    } else {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "invalid argument '%s' for option '%s' - using default '%s'",
                      maskSecretText(value).c_str(), key.c_str(), entry.defaultValue != 0 ? "true" : "false");
    }
}

void parseTriState(const std::string& key, const OptionEntry& entry, const char* value, util::Log* log) {
    // Three states need an int32_t: 1 for yes, 0 for no and -1 for auto.
    int32_t& field = *static_cast<int32_t*>(entry.target);
    if (matches(value, "yes") || matches(value, "true")) {
        field = 1;
    } else if (matches(value, "no") || matches(value, "false")) {
        field = 0;
    } else if (matches(value, "auto")) {
        field = -1;
    } else {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "invalid argument '%s' for option '%s' - using default '%s'",
                      maskSecretText(value).c_str(), key.c_str(), triStateName(entry.defaultValue));
    }
}

void parseScaled(const std::string& key, const OptionEntry& entry, const char* value, util::Log* log) {
    // strtol sets errno on a range error but does not clear it on success, so an older ERANGE
    // would otherwise refuse a good value.
    errno = 0;
    // Parsing stops at the first character that is no digit: "10s" gives 10, and with multiplier
    // 1000 the field receives 10000. Text without a leading number gives 0, which is stored
    // without a warning.
    long number = std::strtol(value, nullptr, 10);
    bool rangeError = errno == ERANGE;
    // Negative values are refused as overflow, like products that do not fit.
    if (rangeError || number < 0 || (number > 0 && LONG_MAX / number < entry.multiplier)) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                      "overflow parsing argument '%s' for option '%s' - using default '%ld'",
                      maskSecretText(value).c_str(), key.c_str(), static_cast<long>(entry.defaultValue));
        return;
    }
    *static_cast<uint64_t*>(entry.target) = static_cast<uint64_t>(number * entry.multiplier);
}

void parseHex(const std::string& key, const OptionEntry& entry, const char* value, util::Log* log) {
    errno = 0;
    // Base 16 takes the digits with or without "0x": "ff" and "0xff" both give 255.
    unsigned long long number = std::strtoull(value, nullptr, 16);
    if (errno == ERANGE) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                      "overflow parsing argument '%s' for option '%s' - using default '%lx'",
                      maskSecretText(value).c_str(), key.c_str(), static_cast<unsigned long>(entry.defaultValue));
        return;
    }
    *static_cast<uint64_t*>(entry.target) = number;
}

void parseSize(const std::string& key, const OptionEntry& entry, const char* value, util::Log* log) {
    int64_t multiplier = entry.multiplier;
    // A unit in the text replaces the row's multiplier instead of adding to it: "4kib" stores 4096
    // even where the row counts in mebibytes. The search is case-sensitive, so "4KiB" keeps the
    // row's multiplier.
    if (std::strstr(value, "kib") != nullptr) {
        multiplier = 1024;
    } else if (std::strstr(value, "mib") != nullptr) {
        multiplier = 1048576;
    }
    errno = 0;
    long number = std::strtol(value, nullptr, 10);
    bool overflow = errno == ERANGE;
    if (!overflow && number > 0 && multiplier > 0) {
        // Dividing the limit tests the product without computing it, as an unsigned product would
        // wrap silently. The outer condition keeps the divisor above zero.
        overflow = ULLONG_MAX / static_cast<unsigned long long>(number) < static_cast<unsigned long long>(multiplier);
    }
    if (overflow) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                      "overflow parsing argument '%s' for option '%s' - using default '%lu'",
                      maskSecretText(value).c_str(), key.c_str(), static_cast<unsigned long>(entry.defaultValue));
        return;
    }
    // Not positive: stored without a check, so '-1' means all bits set.
    *static_cast<uint64_t*>(entry.target) = static_cast<uint64_t>(number) * static_cast<uint64_t>(multiplier);
}

void parseLogLevel(const std::string& key, const OptionEntry& entry, const char* value, util::Log* log) {
    if (util::isValidLogLevel(value)) {
        *static_cast<int32_t*>(entry.target) = util::parseLogLevel(value);
        return;
    }
    // A default of -1 stands for following the file log level, so it gets its own words here
    // instead of a level name.
    const char* defaultName =
        entry.defaultValue == -1 ? "<same as file loglevel>" : util::logLevelName(static_cast<int>(entry.defaultValue));
    KESTROVA_LOGF(log, util::Log::LOG_WARNING, "invalid log level '%s' in option '%s' - using default '%s'",
                  maskSecretText(value).c_str(), key.c_str(), defaultName);
}

}  // namespace

void OptionTable::add(const std::string& key, const OptionEntry& entry) { entries_.emplace(key, entry); }

// The pointer leads into the map: later additions leave it valid, but it ends with the table.
const OptionEntry* OptionTable::find(const std::string& key) const {
    auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
}

void OptionTable::parseValue(const std::string& key, const OptionEntry& entry, const char* value, util::Log* log) {
    if (entry.target == nullptr || value == nullptr) return;
    switch (entry.type) {
        case OptionType::CharBuffer: {
            // The capacity must be positive: zero leaves no room for the terminator, and a
            // negative one would turn into a huge unsigned size.
            if (entry.multiplier <= 0) return;
            char* buffer = static_cast<char*>(entry.target);
            // Copies at most capacity - 1 bytes and always terminates: with capacity 8,
            // "abcdefghij" becomes "abcdefg", without a warning.
            apr_cpystrn(buffer, value, static_cast<apr_size_t>(entry.multiplier));
            break;
        }
        case OptionType::Text:
            *static_cast<util::String*>(entry.target) = value;
            break;
        case OptionType::StdText:
            *static_cast<std::string*>(entry.target) = value;
            break;
        case OptionType::Bool:
            parseBool(key, entry, value, log);
            break;
        case OptionType::TriState:
            parseTriState(key, entry, value, log);
            break;
        case OptionType::Scaled:
            parseScaled(key, entry, value, log);
            break;
        case OptionType::Hex:
            parseHex(key, entry, value, log);
            break;
        case OptionType::Size:
            parseSize(key, entry, value, log);
            break;
        case OptionType::LogLevel:
            parseLogLevel(key, entry, value, log);
            break;
    }
}

}  // namespace agent

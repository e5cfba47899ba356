/*
 * Builds short texts for log lines: the name of a ccsid, a bounded readable form of raw bytes, and
 * the external times of a path. The functions are independent and share only constant tables and
 * limits.
 */
#include "correlation/DiagnosticTexts.h"

namespace correlation {

namespace {

struct CcsidEntry {
    uint16_t ccsid;
    const char* name;
};

const CcsidEntry CCSID_NAMES[] = {
    {0, "CCSID_INVALID"}, {37, "EBCDIC"},     {367, "ASCII7"},  {819, "ISO8859_1"},  {1047, "IBM1047"},
    {1201, "UTF16BE"},    {1203, "UTF16LE"},  {1205, "UTF16"},  {1208, "CCSID_1208"}, {1209, "UTF8"},
};

const size_t PRINTABLE_LIMIT = 128;

}  // namespace

const char* ccsidName(uint16_t ccsid) {
    for (const CcsidEntry& entry : CCSID_NAMES) {
        if (entry.ccsid == ccsid) return entry.name;
    }
    return "CSSID_UNKNOWN";
}

// The limit counts input bytes, not output characters: 200 bytes are cut to 128, which in the hex
// form give 256 digits and then "...". A null text gives an empty result without the dots,
// whatever its length.
std::string printableText(const char* text, size_t length, uint16_t ccsid) {
    const bool cut = length > PRINTABLE_LIMIT;
    const size_t taken = cut ? PRINTABLE_LIMIT : length;
    std::string result;
    if (text == nullptr) return result;
    if (ccsid == 367 || ccsid == 1209) {
        result.assign(text, taken);
    } else if (ccsid == 1201 || ccsid == 1203 || ccsid == 1205) {
        for (size_t i = 0; i + 1 < taken; i += 2) {
            const unsigned char first = static_cast<unsigned char>(text[i]);
            result += static_cast<char>((first < 127 ? first : '?') & 0x7F);
        }
    } else {
        static const char DIGITS[] = "0123456789abcdef";
        for (size_t i = 0; i < taken; ++i) {
            const unsigned char byte = static_cast<unsigned char>(text[i]);
            result += DIGITS[byte >> 4];
            result += DIGITS[byte & 0x0F];
        }
    }
    if (cut) result += "...";
    return result;
}

std::string externalTimesText(int64_t ticks, int64_t cpuTimeNanos) {
    std::string text;
    // -1 marks a time that was not given; 0 is printed. Ticks 5 and CPU time 7 give "ExtTicks(5)
    // ExtCpuTimeNs(7)".
    if (ticks != -1) text += "ExtTicks(" + std::to_string(ticks) + ")";
    if (cpuTimeNanos != -1) text += " ExtCpuTimeNs(" + std::to_string(cpuTimeNanos) + ")";
    return text;
}

}  // namespace correlation

/*
 * Turns raw values into text fit for a log line. String values take one of three forms by code
 * page: escaped characters for 367 and 1209, one character per byte pair for the UTF-16 pages, and
 * hexadecimal digits for the rest. The results are built from the arguments and constant tables
 * alone, so calls share no changing state.
 */
#include "correlation/detail/DiagnosticTexts.h"

namespace correlation {

namespace {

struct CcsidEntry {
    uint16_t ccsid;
    const char* name;
};

const CcsidEntry CCSID_NAMES[] = {
    {0, "CCSID_INVALID"}, {37, "EBCDIC"},    {367, "ASCII7"}, {819, "ISO8859_1"},   {1047, "IBM1047"},
    {1201, "UTF16BE"},    {1203, "UTF16LE"}, {1205, "UTF16"}, {1208, "CCSID_1208"}, {1209, "UTF8"},
};

const size_t PRINTABLE_LIMIT = 128;
const char HEX_DIGITS[] = "0123456789abcdef";

// Control characters would let outside text forge or garble log lines.
void appendEscaped(std::string& result, unsigned char character) {
    // Bytes from 0x80 up pass unchanged, so multi-byte UTF-8 sequences stay whole.
    if (character >= 0x20 && character != 0x7F) {
        result += static_cast<char>(character);
        return;
    }
    switch (character) {
        case '\n':
            result += "\\n";
            return;
        case '\r':
            result += "\\r";
            return;
        case '\t':
            result += "\\t";
            return;
        default:
            // The high half of the byte comes first: 0x1B becomes \x1b.
            result += "\\x";
            result += HEX_DIGITS[character >> 4];
            result += HEX_DIGITS[character & 0x0F];
    }
}

}  // namespace

const char* ccsidName(uint16_t ccsid) {
    for (const CcsidEntry& entry : CCSID_NAMES) {
        if (entry.ccsid == ccsid) return entry.name;
    }
    // Code page 0 does not end up here, since it has an entry of its own.
    return "CSSID_UNKNOWN";
}

std::string printableText(const char* text, size_t length, uint16_t ccsid) {
    const bool cut = length > PRINTABLE_LIMIT;
    const size_t taken = cut ? PRINTABLE_LIMIT : length;
    std::string result;
    if (text == nullptr) return result;
    if (ccsid == 367 || ccsid == 1209) {
        // The byte at the cut is readable because the text is longer than the limit. With a
        // two-byte character at 127 and 128, the byte at 128 is a continuation, so the end moves
        // back to 127 and the character is dropped whole.
        size_t end = taken;
        // A cut never leaves half of a UTF-8 sequence behind.
        if (cut) {
            while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        }
        for (size_t i = 0; i < end; ++i) appendEscaped(result, static_cast<unsigned char>(text[i]));
    } else if (ccsid == 1201 || ccsid == 1203 || ccsid == 1205) {
        for (size_t i = 0; i + 1 < taken; i += 2) {
            const unsigned char first = static_cast<unsigned char>(text[i]);
            appendEscaped(result, static_cast<unsigned char>((first < 127 ? first : '?') & 0x7F));
        }
    } else {
        // The limit counts input bytes, so a cut text yields 256 digits before the dots.
        for (size_t i = 0; i < taken; ++i) {
            const unsigned char byte = static_cast<unsigned char>(text[i]);
            result += HEX_DIGITS[byte >> 4];
            result += HEX_DIGITS[byte & 0x0F];
        }
    }
    if (cut) result += "...";
    return result;
}

std::string externalTimesText(int64_t ticks, int64_t cpuTimeNanos) {
    std::string text;
    if (ticks != -1) text += "ExtTicks(" + std::to_string(ticks) + ")";
    if (cpuTimeNanos != -1) text += " ExtCpuTimeNs(" + std::to_string(cpuTimeNanos) + ")";
    return text;
}

}  // namespace correlation

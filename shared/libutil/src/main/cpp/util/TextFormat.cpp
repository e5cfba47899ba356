/*
 * Renders raw bytes and string lists as readable ASCII text. The hex dump, the quoted form and the
 * log form each walk their input once and build a new string, taking digits from one shared
 * lower-case table. They differ in what they escape and in whether the result is cut short.
 */
#include "util/TextFormat.h"

#include <cctype>

#include "util/AprFormat.h"

namespace util {

namespace {
const char HEX[] = "0123456789abcdef";

bool isHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

std::string hexDump(const void* first, const void* last, std::size_t group, std::size_t line, bool ascii,
                    char separator) {
    const unsigned char* begin = static_cast<const unsigned char*>(first);
    const unsigned char* end = static_cast<const unsigned char*>(last);
    std::string out;
    // A null start or an empty or reversed range gives an empty string.
    if (begin == nullptr || end <= begin) return out;
    std::string column;
    std::size_t i = 0;
    for (const unsigned char* p = begin; p < end; ++p) {
        if (i != 0) {
            if (line != 0 && i % line == 0) {
                if (ascii) {
                    out += ' ';
                    out += column;
                }
                out += '\n';
                column.clear();
                i = 0;
            } else if (group != 0 && i % group == 0) {
                out += separator;
            }
        }
        out += HEX[*p >> 4];
        out += HEX[*p & 0xf];
        if (ascii) column += std::isprint(*p) ? static_cast<char>(*p) : '.';
        ++i;
    }
    // The loop flushes the column only when a further byte follows, so the last line's column is
    // added here. A short last line is not padded.
    if (ascii && !column.empty()) {
        out += ' ';
        out += column;
    }
    return out;
}

std::string quoted(const void* bytes, std::size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    std::string out = "\"";
    bool afterHexEscape = false;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\'' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            afterHexEscape = false;
        } else if (c < 32 || c >= 127) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 0xf];
            afterHexEscape = true;
        } else {
            // In C a \x escape takes in all hex digits that follow. Closing and reopening the
            // literal stops that: byte 01 followed by 'a' gives "\x01""a", not "\x01a".
            if (afterHexEscape && isHexDigit(c)) out += "\"\"";
            out += static_cast<char>(c);
            afterHexEscape = false;
        }
    }
    out += '"';
    return out;
}

std::string quoted(const std::string& bytes) { return quoted(bytes.data(), bytes.size()); }

std::string escapedForLog(const char* text, std::size_t length, std::size_t limit) {
    // limit counts input bytes, not output: an escaped byte takes four characters, so the result
    // can be longer than limit. With limit 0 a non-empty text becomes just "...".
    const std::size_t kept = length < limit ? length : limit;
    std::string out;
    out.reserve(kept + 3);
    for (std::size_t i = 0; i < kept; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 32 || c >= 127) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (kept < length) out += "...";
    return out;
}

std::string escapedForLog(const std::string& text, std::size_t limit) {
    return escapedForLog(text.data(), text.size(), limit);
}

int vsnprintfCopy(char* buffer, std::size_t size, const char* format, va_list arguments) {
    va_list copy;
    // Formatting consumes the list it is given, so the caller's own is left unread.
    va_copy(copy, arguments);
    const int result = aprVsnprintf(buffer, size, format, copy);
    va_end(copy);
    return result;
}

std::ostream& operator<<(std::ostream& out, const std::vector<std::string>& values) {
    out << '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out << ", ";
        out << values[i];
    }
    return out << ']';
}

}  // namespace util

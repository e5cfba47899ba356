#include "util/UrlPathNormalizer.h"

#include <cstring>

namespace util {

namespace {

const char kSessionParameter[] = ";jsessionid=";
constexpr size_t kSessionParameterLength = sizeof(kSessionParameter) - 1;
constexpr size_t kUuidLength = 36;

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Dotted quad at position: one to three digits per group, exactly three dots,
// a non-empty last group. Reading stops at the first byte that is neither a
// digit nor a dot; a fourth dot or digit already decides the failure.
bool matchDottedQuad(const char* text, size_t length, size_t position, size_t& end) {
    int dots = 0;
    int digits = 0;
    size_t p = position;
    for (; p < length; ++p) {
        const char c = text[p];
        if (isDigit(c)) {
            if (++digits > 3) return false;
        } else if (c == '.') {
            if (digits == 0 || ++dots > 3) return false;
            digits = 0;
        } else {
            break;
        }
    }
    if (dots != 3 || digits == 0) return false;
    end = p;
    return true;
}

// Bracketed IPv6 literal; position is the byte after "[". On success end is one
// past the closing "]".
bool matchIpv6Literal(const char* text, size_t length, size_t position, size_t& end) {
    int colons = 0;
    int digits = 0;
    bool previousColon = false;
    bool gap = false;
    size_t p = position;
    while (true) {
        const char c = text[p];
        if (c == ':') {
            if (++colons == 8) return false;
            if (previousColon) {
                if (gap) return false;
                gap = true;
            }
            digits = 0;
            previousColon = true;
            ++p;
        } else {
            size_t quadEnd = 0;
            if ((colons == 6 || gap) && matchDottedQuad(text, length, p, quadEnd)) {
                if (quadEnd >= length || text[quadEnd] != ']') return false;
                end = quadEnd + 1;
                return true;
            }
            if (!isHexDigit(c) || ++digits > 4) return false;
            previousColon = false;
            ++p;
        }
        if (p >= length) return false;
        if (text[p] == ']') {
            if (colons == 7 || gap) {
                end = p + 1;
                return true;
            }
            return false;
        }
    }
}

bool matchUuid(const char* text, size_t length, size_t position) {
    if (length - position < kUuidLength) return false;
    for (size_t i = 0; i < kUuidLength; ++i) {
        const char c = text[position + i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!isHexDigit(c)) {
            return false;
        }
    }
    return true;
}

bool matchSessionParameter(const char* text, size_t length, size_t position) {
    if (length - position < kSessionParameterLength) return false;
    for (size_t i = 0; i < kSessionParameterLength; ++i) {
        if (asciiLower(text[position + i]) != kSessionParameter[i]) return false;
    }
    return true;
}

}  // namespace

void normalizeUrlPath(const std::string& input, std::string& output, bool stopAtQuery) {
    output.reserve(output.size() + input.size());
    const char* text = input.data();
    const size_t length = input.size();
    size_t p = 0;
    while (p < length) {
        const char c = text[p];
        if (stopAtQuery && c == '?') return;
        if (c == ';' && matchSessionParameter(text, length, p)) {
            const void* query =
                std::memchr(text + p + kSessionParameterLength, '?', length - p - kSessionParameterLength);
            if (query == nullptr) return;
            p = static_cast<size_t>(static_cast<const char*>(query) - text);
            continue;
        }
        size_t end = 0;
        if (c == '[' && p + 1 < length && text[p + 1] != ']' && matchIpv6Literal(text, length, p + 1, end)) {
            output += "[IPv6]";
            p = end;
        } else if (matchDottedQuad(text, length, p, end)) {
            output += "[IPv4]";
            p = end;
        } else if (matchUuid(text, length, p)) {
            output += "[UUID]";
            p += kUuidLength;
        } else {
            output += c;
            ++p;
        }
    }
}

}  // namespace util

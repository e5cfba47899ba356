#include "util/StringTokenizer.h"

#include <cstring>

#include "util/LegacyErrors.h"

namespace util {

StringTokenizer::StringTokenizer(const String& text, const String& delimiters, bool returnDelimiters,
                                 bool handleQuotes)
    : text(text),
      delimiters(delimiters),
      returnDelimiters(returnDelimiters),
      handleQuotes(handleQuotes),
      position(0),
      cachedStart(-1),
      cachedEnd(-1) {}

bool StringTokenizer::isDelimiter(int32_t at) const {
    int32_t count = delimiters.length();
    if (count == 0) return false;
    char character = text.c_str()[at];
    return std::memchr(delimiters.c_str(), character, static_cast<size_t>(count)) != nullptr;
}

int32_t StringTokenizer::skipDelimiters(int32_t at) const {
    int32_t length = text.length();
    while (at < length && isDelimiter(at)) ++at;
    return at;
}

int32_t StringTokenizer::scanToken(int32_t start) const {
    int32_t length = text.length();
    const char* chars = text.c_str();
    int32_t at = start;
    if (!handleQuotes) {
        while (at < length && !isDelimiter(at)) ++at;
        return at;
    }
    bool escaped = false;
    char openQuote = '\0';
    for (; at < length; ++at) {
        char character = chars[at];
        if (openQuote == '\0' && isDelimiter(at)) break;
        if (character == '\\') {
            escaped = !escaped;
        } else if ((character == '"' || character == '\'') && !escaped) {
            if (openQuote == character) {
                openQuote = '\0';
            } else if (openQuote == '\0') {
                openQuote = character;
            }
        }
    }
    return at;
}

void StringTokenizer::nextRange(int32_t& start, int32_t& end) const {
    if (start < text.length() && returnDelimiters && isDelimiter(start)) {
        end = skipDelimiters(start);
        return;
    }
    start = skipDelimiters(start);
    end = scanToken(start);
}

bool StringTokenizer::hasMoreTokens() {
    if (position >= text.length()) return false;
    int32_t start = position;
    int32_t end = position;
    nextRange(start, end);
    cachedStart = start;
    cachedEnd = end;
    return start < text.length();
}

String StringTokenizer::nextToken() {
    if (position >= text.length()) {
        cachedStart = -1;
        cachedEnd = -1;
        KESTROVA_THROW_OUT_OF_RANGE();
    }
    int32_t start = position;
    int32_t end = position;
    if (cachedStart != -1 && cachedEnd != -1) {
        start = cachedStart;
        end = cachedEnd;
        cachedStart = -1;
        cachedEnd = -1;
        // Only delimiters were left: the same answer as without the cache.
        if (start >= text.length()) KESTROVA_THROW_OUT_OF_RANGE();
    } else {
        nextRange(start, end);
        if (start >= text.length()) KESTROVA_THROW_OUT_OF_RANGE();
    }
    position = end;
    return text.substring(start, end);
}

}  // namespace util

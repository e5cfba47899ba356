/*
 * Cuts text_ into tokens by moving position_ forward over it. nextRange finds the next token from
 * a position by skipping delimiters and scanning to the following one. hasMoreTokens stores that
 * range, and nextToken uses it up instead of scanning twice, though it also works without a prior
 * hasMoreTokens.
 */
#include "util/StringTokenizer.h"

#include <cstring>

#include "util/LegacyErrors.h"

namespace util {

StringTokenizer::StringTokenizer(const String& text, const String& delimiters, bool returnDelimiters, bool handleQuotes)
    : text_(text),
      delimiters_(delimiters),
      returnDelimiters_(returnDelimiters),
      handleQuotes_(handleQuotes),
      position_(0),
      cachedStart_(-1),
      cachedEnd_(-1) {}

bool StringTokenizer::isDelimiter(int32_t at) const {
    int32_t count = delimiters_.length();
    // With no delimiters the whole text is one token.
    if (count == 0) return false;
    char character = text_.c_str()[at];
    return std::memchr(delimiters_.c_str(), character, static_cast<size_t>(count)) != nullptr;
}

int32_t StringTokenizer::skipDelimiters(int32_t at) const {
    int32_t length = text_.length();
    while (at < length && isDelimiter(at)) ++at;
    return at;
}

// Returns the position just past the token. With quote handling a delimiter ends it only outside
// quotes; the quote characters stay in the token, and an unclosed quote runs to the end of the
// text.
int32_t StringTokenizer::scanToken(int32_t start) const {
    int32_t length = text_.length();
    const char* chars = text_.c_str();
    int32_t at = start;
    if (!handleQuotes_) {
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

// With returnDelimiters_ a run of delimiters is one token, so "a,,b" over "," gives "a", ",,",
// "b".
void StringTokenizer::nextRange(int32_t& start, int32_t& end) const {
    if (start < text_.length() && returnDelimiters_ && isDelimiter(start)) {
        end = skipDelimiters(start);
        return;
    }
    start = skipDelimiters(start);
    end = scanToken(start);
}

// Leaves position_ alone, so repeated calls give the same answer.
bool StringTokenizer::hasMoreTokens() {
    if (position_ >= text_.length()) return false;
    int32_t start = position_;
    int32_t end = position_;
    nextRange(start, end);
    cachedStart_ = start;
    cachedEnd_ = end;
    return start < text_.length();
}

String StringTokenizer::nextToken() {
    if (position_ >= text_.length()) {
        cachedStart_ = -1;
        cachedEnd_ = -1;
        KESTROVA_THROW_OUT_OF_RANGE();
    }
    int32_t start = position_;
    int32_t end = position_;
    if (cachedStart_ != -1 && cachedEnd_ != -1) {
        start = cachedStart_;
        end = cachedEnd_;
        // The stored range holds for one token only, as position_ moves on below.
        cachedStart_ = -1;
        cachedEnd_ = -1;
        // Only delimiters were left: the same answer as without the cache.
        if (start >= text_.length()) KESTROVA_THROW_OUT_OF_RANGE();
    } else {
        nextRange(start, end);
        if (start >= text_.length()) KESTROVA_THROW_OUT_OF_RANGE();
    }
    position_ = end;
    return text_.substring(start, end);
}

}  // namespace util

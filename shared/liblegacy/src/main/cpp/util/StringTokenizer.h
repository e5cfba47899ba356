// Splits a util::String into tokens over a set of delimiter characters,
// optionally keeping quoted sections together and optionally returning the
// runs of delimiters as tokens. Keeps its own shares of both strings; one
// tokenizer is used by one thread.
#pragma once

#include <cstdint>

#include "util/String.h"

namespace util {

class StringTokenizer {
public:
    StringTokenizer(const String& text, const String& delimiters, bool returnDelimiters = false,
                    bool handleQuotes = false);

    bool hasMoreTokens();
    // Throws util::OutOfRangeException "Out of range" when no token is left.
    String nextToken();

private:
    bool isDelimiter(int32_t position) const;
    int32_t skipDelimiters(int32_t position) const;
    int32_t scanToken(int32_t start) const;
    void nextRange(int32_t& start, int32_t& end) const;

    String text_;
    String delimiters_;
    bool returnDelimiters_;
    bool handleQuotes_;
    int32_t position_;
    int32_t cachedStart_;
    int32_t cachedEnd_;
};

}  // namespace util

// Searches a configured HTML text in a byte stream fed one byte at a time
// (Knuth-Morris-Pratt), optionally with every run of white space in the
// pattern and in the input matching one space. The state persists across
// body pieces. Owned by its injector; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace technology {
namespace ws {
namespace filter {

class PatternMatcher {
public:
    enum Step { NO_MATCH = 0, MATCH_BEGINS = 1, MATCH_LOST = 2, MATCH_CONTINUES = 3, MATCH_COMPLETE = 4 };

    PatternMatcher(const std::string& pattern, bool collapseWhitespace);

    // Feeds one byte and answers a Step; always NO_MATCH for an empty pattern.
    // A further white-space byte of a run answers MATCH_CONTINUES while a
    // partial match is open, else NO_MATCH.
    int feed(char c);
    // True when the byte completes a match.
    bool matches(char c) { return feed(c) == MATCH_COMPLETE; }
    // Input length of the last complete match, white space runs included.
    int64_t getMatchLength() const { return matchLength_; }

private:
    void keepLastGaps(int64_t count);

    std::string pattern_;
    bool collapseWhitespace_;
    std::vector<int64_t> failure_;
    int64_t matched_ = 0;
    std::vector<int32_t> gaps_;
    int64_t matchLength_ = 0;
    bool lastWasSpace_ = false;
    int lastResult_ = NO_MATCH;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology

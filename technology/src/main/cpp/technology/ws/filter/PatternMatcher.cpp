/*
 * Compares the input with the pattern through a table of fallback lengths built once in the
 * constructor, so no earlier input byte has to be seen again. matched_ is how much of the pattern
 * the input currently ends with. When white space is folded, gaps_ has one entry for each of those
 * bytes, counting the extra white space swallowed after it, and feed keeps the two in step.
 */
#include "technology/ws/filter/PatternMatcher.h"

namespace technology {
namespace ws {
namespace filter {

namespace {

bool isWhitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::string collapse(const std::string& text) {
    std::string collapsed;
    bool inRun = false;
    for (char c : text) {
        if (isWhitespace(c)) {
            if (!inRun) collapsed += ' ';
            inRun = true;
        } else {
            collapsed += c;
            inRun = false;
        }
    }
    return collapsed;
}

}  // namespace

PatternMatcher::PatternMatcher(const std::string& pattern, bool collapseWhitespace)
    : pattern_(collapseWhitespace ? collapse(pattern) : pattern), collapseWhitespace_(collapseWhitespace) {
    const int64_t length = static_cast<int64_t>(pattern_.size());
    // Entry j is the length of the longest proper prefix of the pattern that also ends its first j
    // bytes: "abab" gives -1, 0, 0, 1, 2. The -1 ends the fallback loop in feed.
    failure_.assign(static_cast<size_t>(length + 1), 0);
    failure_[0] = -1;
    int64_t k = -1;
    for (int64_t j = 1; j <= length; ++j) {
        while (k >= 0 && pattern_[static_cast<size_t>(k)] != pattern_[static_cast<size_t>(j - 1)]) {
            k = failure_[static_cast<size_t>(k)];
        }
        ++k;
        failure_[static_cast<size_t>(j)] = k;
    }
}

void PatternMatcher::keepLastGaps(int64_t count) {
    if (count <= 0) {
        gaps_.clear();
    } else if (static_cast<size_t>(count) < gaps_.size()) {
        gaps_.erase(gaps_.begin(), gaps_.end() - count);
    }
}

int PatternMatcher::feed(char c) {
    if (pattern_.empty()) return NO_MATCH;
    if (collapseWhitespace_) {
        if (isWhitespace(c)) {
            if (lastWasSpace_) {
                // A further byte of the same run: it only widens the match.
                if (!gaps_.empty()) ++gaps_.back();
                lastResult_ = matched_ > 0 ? MATCH_CONTINUES : NO_MATCH;
                return lastResult_;
            }
            lastWasSpace_ = true;
            c = ' ';
        } else {
            lastWasSpace_ = false;
        }
    }
    const int64_t previous = matched_;
    int64_t d = matched_;
    // matched_ stays below the pattern length between calls, so the index is in range. Each
    // fallback drops the oldest gaps along with the bytes they belong to.
    while (d >= 0 && pattern_[static_cast<size_t>(d)] != c) {
        d = failure_[static_cast<size_t>(d)];
        if (collapseWhitespace_) keepLastGaps(d);
    }
    matched_ = d + 1;
    if (collapseWhitespace_ && matched_ > 0) gaps_.push_back(0);

    const int64_t length = static_cast<int64_t>(pattern_.size());
    int result;
    if (matched_ == length) {
        matchLength_ = length;
        if (collapseWhitespace_) {
            // For the pattern "a b" and the input "a", three spaces, "b", the gaps are 0, 2, 0 and
            // the length is 3 + 2 = 5.
            for (int32_t gap : gaps_) matchLength_ += gap;
        }
        // Falling back instead of restarting at 0 lets the next match overlap this one.
        matched_ = failure_[static_cast<size_t>(length)];
        if (collapseWhitespace_) keepLastGaps(matched_);
        result = MATCH_COMPLETE;
    } else if (matched_ == 0) {
        if (collapseWhitespace_) gaps_.clear();
        result = previous <= 0 ? NO_MATCH : MATCH_LOST;
    } else {
        // MATCH_BEGINS can also follow a longer partial match: for "ab" fed "aa", the second "a"
        // is the new start.
        result = matched_ == 1 ? MATCH_BEGINS : MATCH_CONTINUES;
    }
    lastResult_ = result;
    return result;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology

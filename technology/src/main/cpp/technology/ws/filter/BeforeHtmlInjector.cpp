/*
 * Feeds the body byte by byte to a matcher whose state lasts between calls, so that a match may
 * span reads and pieces, and inserts the tag in front of the first full match.
 */
#include "technology/ws/filter/BeforeHtmlInjector.h"

#include "technology/ws/filter/DataFragment.h"

namespace technology {
namespace ws {
namespace filter {

int BeforeHtmlInjector::process(DataFragment& fragment) {
    if (injected_) return INJECTED;
    char block[readBlockSize];
    int64_t length = readBlockSize;
    while (fragment.read(block, length)) {
        for (int64_t i = 0; i < length; ++i) {
            switch (matcher_.feed(block[i])) {
                case PatternMatcher::MATCH_COMPLETE:
                    // Negative when the match began in an earlier read or piece.
                    fragment.injectFragment(i - matcher_.getMatchLength() + 1, tag_);
                    injected_ = true;
                    return INJECTED;
                case PatternMatcher::MATCH_BEGINS:
                    // Counts from the match's first byte to the end of the read: with length 10
                    // and i 7, the last three bytes are held back.
                    fragment.setSlidingMarker(length - i);
                    break;
                case PatternMatcher::MATCH_CONTINUES:
                    break;
                default:
                    fragment.discardSlidingMarker();
                    break;
            }
        }
        length = readBlockSize;
    }
    return CONTINUE;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology

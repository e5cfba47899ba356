// The look-ahead and sliding fragments around pieces held in strings: what
// each piece sends when points are noted, confirmed, forgotten or left open.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "StringFragment.h"
#include "technology/ws/filter/LookaheadFragment.h"
#include "technology/ws/filter/SlidingFragment.h"

namespace technology {
namespace ws {
namespace filter {
namespace {

using technologytest::StringFragment;

// Reads the whole piece through the wrapping fragment in one block.
std::string readAll(DataFragment& fragment) {
    std::string text;
    char buffer[64];
    int64_t length = sizeof buffer;
    while (fragment.read(buffer, length)) {
        text.append(buffer, static_cast<size_t>(length));
        length = sizeof buffer;
    }
    return text;
}

// One read of up to 64 bytes; markers refer to it.
std::string readOnce(DataFragment& fragment) {
    char buffer[64];
    int64_t length = sizeof buffer;
    if (!fragment.read(buffer, length)) return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}

TEST(LookaheadFragmentTest, MarkerAndDecisionInOnePiece) {
    LookaheadFragment lookahead;
    StringFragment piece("abcdef", true);
    lookahead.wrap(piece);
    readAll(lookahead);
    lookahead.setMarker(3, "XY");
    EXPECT_TRUE(lookahead.hasMarkers());
    lookahead.injectAtAllMarkers();
    EXPECT_FALSE(lookahead.hasMarkers());
    lookahead.unwrap();
    EXPECT_EQ(piece.content(), "abcXYdef");
}

TEST(LookaheadFragmentTest, MarkerInPieceOneDecidedInPieceThree) {
    LookaheadFragment lookahead;
    StringFragment first("abcdef", false);
    lookahead.wrap(first);
    char buffer[4];
    int64_t length = 4;
    ASSERT_TRUE(lookahead.read(buffer, length));  // "abcd"
    lookahead.setMarker(3, "XY");                  // before "d"
    lookahead.unwrap();
    EXPECT_EQ(first.content(), "abc");
    EXPECT_TRUE(lookahead.hasMarkers());

    StringFragment second("ghi", false);
    lookahead.wrap(second);
    readAll(lookahead);
    lookahead.unwrap();
    EXPECT_EQ(second.content(), "");

    StringFragment third("jkl", true);
    lookahead.wrap(third);
    length = 1;
    ASSERT_TRUE(lookahead.read(buffer, length));
    lookahead.injectAtAllMarkers();
    lookahead.unwrap();
    EXPECT_EQ(third.content(), "XYdefghijkl");
}

TEST(LookaheadFragmentTest, ForgettingReturnsTheHeldBytesUnchanged) {
    LookaheadFragment lookahead;
    StringFragment first("abcdef", false);
    lookahead.wrap(first);
    readAll(lookahead);
    lookahead.setMarker(3, "XY");
    lookahead.unwrap();

    StringFragment second("ghijkl", false);
    lookahead.wrap(second);
    readAll(lookahead);
    lookahead.discardAllMarkers();
    // A new point in the same piece, behind the returned bytes.
    lookahead.setMarker(4, "Z");
    lookahead.unwrap();
    EXPECT_EQ(first.content() + second.content(), "abcdefghij");

    StringFragment third("mn", true);
    lookahead.wrap(third);
    readAll(lookahead);
    lookahead.injectAtAllMarkers();
    lookahead.unwrap();
    EXPECT_EQ(third.content(), "Zklmn");
}

TEST(LookaheadFragmentTest, PointOpenAtTheLastPieceIsGivenUp) {
    LookaheadFragment lookahead;
    StringFragment first("abcdef", false);
    lookahead.wrap(first);
    readAll(lookahead);
    lookahead.setMarker(2, "XY");
    lookahead.unwrap();
    StringFragment last("gh", true);
    lookahead.wrap(last);
    readAll(lookahead);
    lookahead.unwrap();
    EXPECT_EQ(first.content() + last.content(), "abcdefgh");
    EXPECT_FALSE(lookahead.hasMarkers());
}

TEST(LookaheadFragmentTest, MarkerBeyondTheLastReadThrows) {
    LookaheadFragment lookahead;
    StringFragment piece("abc", true);
    lookahead.wrap(piece);
    readAll(lookahead);
    EXPECT_THROW(lookahead.setMarker(4, "X"), std::out_of_range);
    EXPECT_FALSE(lookahead.hasMarkers());
    lookahead.unwrap();
    EXPECT_EQ(piece.content(), "abc");
}

TEST(SlidingFragmentTest, NoMarkerLeavesThePieceUnchanged) {
    SlidingFragment sliding;
    StringFragment piece("abcdef", false);
    sliding.wrap(piece);
    readAll(sliding);
    sliding.unwrap();
    EXPECT_EQ(piece.content(), "abcdef");
    EXPECT_FALSE(sliding.hasMarkers());
}

TEST(SlidingFragmentTest, MarkedBytesMoveToTheNextPiece) {
    SlidingFragment sliding;
    StringFragment first("abcdWXYZ", false);
    sliding.wrap(first);
    readOnce(sliding);
    sliding.setSlidingMarker(4);
    sliding.unwrap();
    EXPECT_EQ(first.content(), "abcd");

    // The next piece's first read completes the pattern three bytes back.
    StringFragment second("efg", false);
    sliding.wrap(second);
    char buffer[8];
    int64_t length = sizeof buffer;
    ASSERT_TRUE(sliding.read(buffer, length));
    sliding.injectFragment(-3, "T");
    sliding.unwrap();
    EXPECT_EQ(second.content(), "WTXYZefg");

    StringFragment third("hi", true);
    sliding.wrap(third);
    readAll(sliding);
    sliding.unwrap();
    EXPECT_EQ(third.content(), "hi");
}

TEST(SlidingFragmentTest, OpenPatternKeepsMovingUntilTheLastPiece) {
    SlidingFragment sliding;
    StringFragment first("abWX", false);
    sliding.wrap(first);
    readOnce(sliding);
    sliding.setSlidingMarker(2);
    sliding.unwrap();
    StringFragment second("YZ", false);
    sliding.wrap(second);
    readAll(sliding);
    sliding.unwrap();
    EXPECT_EQ(first.content() + second.content(), "ab");
    // A marker in the last piece holds nothing back.
    StringFragment last("cd", true);
    sliding.wrap(last);
    readOnce(sliding);
    sliding.setSlidingMarker(1);
    sliding.unwrap();
    EXPECT_EQ(last.content(), "WXYZcd");
}

TEST(SlidingFragmentTest, DiscardedMarkerAndReplacementStillSendTheCarriedBytes) {
    SlidingFragment sliding;
    StringFragment first("abWX", false);
    sliding.wrap(first);
    readOnce(sliding);
    sliding.setSlidingMarker(2);
    sliding.unwrap();

    StringFragment second("YZ", false);
    sliding.wrap(second);
    readAll(sliding);
    sliding.discardSlidingMarker();
    sliding.replace("");
    sliding.unwrap();
    EXPECT_EQ(second.content(), "WX");

    StringFragment third("cd", false);
    sliding.wrap(third);
    readAll(sliding);
    sliding.truncate(1);
    sliding.unwrap();
    EXPECT_EQ(third.content(), "c");
}

}  // namespace
}  // namespace filter
}  // namespace ws
}  // namespace technology

// The look-ahead and sliding fragments around pieces held in strings: what
// each piece sends when points are noted, confirmed, forgotten or left open.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "StringFragment.h"
#include "technology/ws/filter/LookaheadFragment.h"
#include "technology/ws/filter/SlidingFragment.h"

namespace technology {
namespace ws {
namespace filter {
namespace {

using technologytest::StringFragment;

// One piece of a case: wrapped, read (the whole piece, or one read of up to
// `read` bytes), acted on, unwrapped; `sent` is what it carries on then.
template <class Fragment>
struct Piece {
    std::string text;
    bool last;
    int64_t read;
    std::function<void(Fragment&)> actions;
    std::string sent;
};

template <class Fragment>
struct Case {
    const char* name;
    std::vector<Piece<Fragment>> pieces;
    bool markersLeft;
};

constexpr int64_t WHOLE = 0;

template <class Fragment>
void readPiece(Fragment& fragment, int64_t read) {
    char buffer[64];
    int64_t length = read == WHOLE ? static_cast<int64_t>(sizeof buffer) : read;
    while (fragment.read(buffer, length) && read == WHOLE) length = sizeof buffer;
}

template <class Fragment>
void runCases(const std::vector<Case<Fragment>>& cases) {
    for (const Case<Fragment>& c : cases) {
        SCOPED_TRACE(c.name);
        Fragment fragment;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const Piece<Fragment>& step = c.pieces[i];
            StringFragment piece(step.text, step.last);
            fragment.wrap(piece);
            readPiece(fragment, step.read);
            if (step.actions) step.actions(fragment);
            fragment.unwrap();
            EXPECT_EQ(step.sent, piece.content()) << "piece " << i;
        }
        EXPECT_EQ(c.markersLeft, fragment.hasMarkers());
    }
}

TEST(LookaheadFragmentTest, PointsNotedConfirmedForgottenAndLeftOpen) {
    using L = LookaheadFragment;
    const std::vector<Case<L>> cases = {
        {"marker and decision in one piece",
         {{"abcdef", true, WHOLE,
           [](L& f) {
               f.setMarker(3, "XY");
               EXPECT_TRUE(f.hasMarkers());
               f.injectAtAllMarkers();
               EXPECT_FALSE(f.hasMarkers());
           },
           "abcXYdef"}},
         false},
        {"marker in piece one (before the 'd' of a 4-byte read) decided in piece three",
         {{"abcdef", false, 4, [](L& f) { f.setMarker(3, "XY"); }, "abc"},
          {"ghi", false, WHOLE, nullptr, ""},
          {"jkl", true, 1, [](L& f) { f.injectAtAllMarkers(); }, "XYdefghijkl"}},
         false},
        {"forgetting returns the held bytes unchanged; a new point behind them",
         {{"abcdef", false, WHOLE, [](L& f) { f.setMarker(3, "XY"); }, "abc"},
          {"ghijkl", false, WHOLE,
           [](L& f) {
               f.discardAllMarkers();
               f.setMarker(4, "Z");
           },
           "defghij"},
          {"mn", true, WHOLE, [](L& f) { f.injectAtAllMarkers(); }, "Zklmn"}},
         false},
        {"a point open at the last piece is given up",
         {{"abcdef", false, WHOLE, [](L& f) { f.setMarker(2, "XY"); }, "ab"}, {"gh", true, WHOLE, nullptr, "cdefgh"}},
         false},
        {"a marker beyond the last read throws",
         {{"abc", true, WHOLE,
           [](L& f) {
               EXPECT_THROW(f.setMarker(4, "X"), std::out_of_range);
               EXPECT_FALSE(f.hasMarkers());
           },
           "abc"}},
         false},
    };
    runCases(cases);
}

TEST(SlidingFragmentTest, MarkedBytesMoveOnUntilCompletedDiscardedOrTheLastPiece) {
    using S = SlidingFragment;
    const std::vector<Case<S>> cases = {
        {"no marker leaves the piece unchanged", {{"abcdef", false, WHOLE, nullptr, "abcdef"}}, false},
        {"marked bytes move to the next piece, whose first read completes the pattern three bytes back",
         {{"abcdWXYZ", false, 64, [](S& f) { f.setSlidingMarker(4); }, "abcd"},
          {"efg", false, 8, [](S& f) { f.injectFragment(-3, "T"); }, "WTXYZefg"},
          {"hi", true, WHOLE, nullptr, "hi"}},
         false},
        {"an open pattern keeps moving until the last piece, where a marker holds nothing back",
         {{"abWX", false, 64, [](S& f) { f.setSlidingMarker(2); }, "ab"},
          {"YZ", false, WHOLE, nullptr, ""},
          {"cd", true, 64, [](S& f) { f.setSlidingMarker(1); }, "WXYZcd"}},
         false},
        {"a discarded marker and a replacement still send the carried bytes",
         {{"abWX", false, 64, [](S& f) { f.setSlidingMarker(2); }, "ab"},
          {"YZ", false, WHOLE,
           [](S& f) {
               f.discardSlidingMarker();
               f.replace("");
           },
           "WX"},
          {"cd", false, WHOLE, [](S& f) { f.truncate(1); }, "c"}},
         false},
    };
    runCases(cases);
}

}  // namespace
}  // namespace filter
}  // namespace ws
}  // namespace technology

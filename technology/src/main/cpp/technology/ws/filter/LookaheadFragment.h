// Lets an injector note a possible injection point (`setMarker`) and decide
// about it later, even pieces later: from the marker on the body bytes leave
// the piece's output and are held here until the point is confirmed (the text
// and the held bytes go out together) or forgotten (the held bytes go out
// unchanged). Owned by its WrappingFilter; one thread at a time.
#pragma once

#include <string>

#include "technology/ws/filter/Marker.h"
#include "technology/ws/filter/WrappingFragment.h"

namespace technology {
namespace ws {
namespace filter {

class LookaheadFragment : public WrappingFragment {
public:
    LookaheadFragment();
    ~LookaheadFragment() override;

    void injectFragment(int64_t pos, const std::string& text) override;
    void injectRelativeFragment(int64_t pos, const std::string& text) override;
    // Notes one point while none is noted or held; a further call meanwhile is
    // ignored. A pos beyond the last read throws std::out_of_range.
    void setMarker(int64_t pos, const std::string& text) override;
    void setSlidingMarker(int64_t count) override;
    void discardSlidingMarker() override;
    void discardAllMarkers() override;
    bool hasMarkers() const override;
    void injectAtAllMarkers() override;
    void truncate(int64_t pos) override;
    void discardContent() override;
    [[nodiscard]] bool read(char* buffer, int64_t& length) override;
    void replace(const std::string& text) override;
    bool isLastFragment() const override;

    void wrap(DataFragment& inner) override;
    void unwrap() override;
    bool needsMoreData() const override { return false; }
    std::string getName() const override { return "Lookahead"; }

private:
    // Inserts into the inner fragment and keeps its positions in step.
    void insertIntoInner(int64_t innerPos, const std::string& text);
    // Copies the last read's bytes from a noted point into the held bytes,
    // once, before the point's bytes would be needed or overwritten: a point
    // confirmed in the read that noted it (most pages) needs no copy.
    void keepNotedBytes();
    void settlePiece();

    DataFragment* inner_ = nullptr;
    int64_t consumedBeforeLastRead_ = 0;
    // Bytes this fragment inserted into the inner fragment during the piece;
    // positions in the inner fragment are read positions plus these.
    int64_t insertedIntoInner_ = 0;
    std::string lastRead_;
    bool holding_ = false;
    // The body bytes from the noted point on; while notedInLastRead_, those
    // of the last read are still only in lastRead_, from notedAt_ on.
    std::string heldBytes_;
    bool notedInLastRead_ = false;
    int64_t notedAt_ = 0;
    // The one noted point (its position is where its piece stops sending),
    // its text's buffer kept from response to response like the others. The
    // text goes out in front of the held bytes.
    Marker marker_;
    bool marked_ = false;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology

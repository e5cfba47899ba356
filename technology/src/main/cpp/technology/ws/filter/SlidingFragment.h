// Keeps back the bytes of a pattern that began near the end of one body piece
// and may only be completed by the next: once a sliding marker is set it
// keeps every byte from the marker on, and when the piece ends with the
// marker still set it cuts those bytes out of the piece and puts them in
// front of the next one, where an insertion at a negative read-relative
// position still reaches them. Owned by its WrappingFilter; one thread at a time.
#pragma once

#include <string>

#include "technology/ws/filter/WrappingFragment.h"

namespace technology {
namespace ws {
namespace filter {

class SlidingFragment : public WrappingFragment {
public:
    // The read buffer comes from, and goes back to, the thread's text stock.
    SlidingFragment();
    ~SlidingFragment() override;

    void injectFragment(int64_t pos, const std::string& text) override;
    void injectRelativeFragment(int64_t pos, const std::string& text) override;
    void setMarker(int64_t, const std::string&) override {}
    // Requires: count is at most the length of the last read (larger counts
    // keep the whole last read).
    void setSlidingMarker(int64_t count) override;
    void discardSlidingMarker() override;
    void discardAllMarkers() override {}
    bool hasMarkers() const override { return false; }
    void injectAtAllMarkers() override {}
    void truncate(int64_t pos) override;
    [[nodiscard]] bool read(char* buffer, int64_t& length) override;
    void replace(const std::string& text) override;
    bool isLastFragment() const override;

    void wrap(DataFragment& inner) override;
    void unwrap() override;
    bool needsMoreData() const override { return false; }
    std::string getName() const override { return "Sliding"; }

private:
    // Puts the bytes carried from the previous piece in front of this one, once.
    void insertCarried();
    void settlePiece();

    DataFragment* inner_ = nullptr;
    bool markerSet_ = false;
    // Every byte from the sliding marker to the end of what was read, across pieces.
    std::string tail_;
    // Bytes held back at the end of the previous piece.
    std::string carried_;
    bool carriedInserted_ = false;
    // Turns a read-relative position into an inner fragment-relative one.
    int64_t offset_ = 0;
    std::string lastRead_;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology

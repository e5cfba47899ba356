// One piece of a response body as a filter sees it: read access from a read
// position and edits (insertions, markers, truncation, replacement). Fragments
// created by the chain's driver live for one `process` call; wrapping
// fragments are laid around them by their filters. One thread at a time.
//
// Positions: read-relative ones count from the first byte the last `read`
// returned (negative values reach back where a fragment supports it);
// fragment-relative ones count from the first byte of the content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/BlockStock.h"

namespace technology {
namespace ws {
namespace filter {

class DataFragment {
public:
    DataFragment() = default;
    virtual ~DataFragment() = default;
    DataFragment(const DataFragment&) = delete;
    DataFragment& operator=(const DataFragment&) = delete;

    // A filter chain makes its fragments per injected response: the blocks
    // come from the stock of freed ones.
    static void* operator new(std::size_t size) { return util::BlockStock::take(size); }
    static void operator delete(void* block, std::size_t size) noexcept { util::BlockStock::give(block, size); }

    // Inserts text before the byte at read-relative pos.
    virtual void injectFragment(int64_t pos, const std::string& text) = 0;
    // Inserts text before the byte at fragment-relative pos; the read position
    // moves on by the text's length, so inserted bytes are never read back.
    // A pos beyond the content throws std::out_of_range.
    virtual void injectRelativeFragment(int64_t pos, const std::string& text) = 0;
    // Notes a possible injection point at read-relative pos; inserts nothing.
    virtual void setMarker(int64_t pos, const std::string& text) = 0;
    // The last `count` bytes of the last read begin a pattern that a later
    // piece may complete: keep them back if the piece ends.
    virtual void setSlidingMarker(int64_t count) = 0;
    virtual void discardSlidingMarker() = 0;
    // Forgets every marker; bytes kept back for them return unchanged.
    virtual void discardAllMarkers() = 0;
    virtual bool hasMarkers() const = 0;
    // Inserts every marker's text at its point, then forgets the markers.
    virtual void injectAtAllMarkers() = 0;
    // Drops the content from fragment-relative pos on.
    virtual void truncate(int64_t pos) = 0;
    // Removes the whole content from the output.
    virtual void discardContent();
    // Copies up to `length` bytes from the read position and sets `length` to
    // the number copied; false (and length 0) when no byte is left.
    [[nodiscard]] virtual bool read(char* buffer, int64_t& length) = 0;
    // The fragment's output becomes text.
    virtual void replace(const std::string& text) = 0;
    virtual bool isLastFragment() const = 0;
};

// A fragment that knows the number of its content bytes.
class DataFragmentWithLength : public DataFragment {
public:
    virtual int64_t getLength() const = 0;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology

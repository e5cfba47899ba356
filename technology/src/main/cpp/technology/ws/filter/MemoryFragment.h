// One response-body piece held in memory, as the Node.js bridge hands each
// Buffer written by the application to the first filter of the request's
// chain: reads, insertions, one list of markers, truncation and replacement.
// The caller's bytes are read in place until the first insertion, which
// copies them once with the text in place. Lives for one `process` call; one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "technology/ws/filter/DataFragment.h"
#include "technology/ws/filter/Marker.h"

namespace technology {
namespace ws {
namespace filter {

class MemoryFragment : public DataFragmentWithLength {
public:
    // Null bytes with length 0 make an empty fragment.
    // Requires: the bytes stay unchanged while the fragment lives.
    MemoryFragment(const char* bytes, std::size_t length, bool lastFragment);
    MemoryFragment(std::string content, bool lastFragment);
    // The view may point into content_.
    MemoryFragment(const MemoryFragment&) = delete;
    MemoryFragment& operator=(const MemoryFragment&) = delete;

    void injectFragment(int64_t pos, const std::string& text) override;
    void injectRelativeFragment(int64_t pos, const std::string& text) override;
    void setMarker(int64_t pos, const std::string& text) override;
    void setSlidingMarker(int64_t) override {}
    void discardSlidingMarker() override {}
    void discardAllMarkers() override { markers_.clear(); }
    bool hasMarkers() const override { return !markers_.empty(); }
    void injectAtAllMarkers() override;
    void truncate(int64_t pos) override;
    [[nodiscard]] bool read(char* buffer, int64_t& length) override;
    void replace(const std::string& text) override;
    bool isLastFragment() const override { return lastFragment_; }
    int64_t getLength() const override { return static_cast<int64_t>(view_.size()); }

    // The bytes as they are now (the caller's while nothing was inserted).
    std::string_view getContent() const { return view_; }
    // Hands the content over (the fragment is empty after); the caller's
    // bytes are copied when nothing was inserted.
    std::string takeContent();

private:
    // The bytes: the caller's, or content_'s once owned_ (the fragment changed them).
    std::string_view view_;
    std::string content_;
    bool owned_;
    int64_t posInFragment_ = 0;
    int64_t prevPosInFragment_ = 0;
    std::vector<Marker> markers_;
    bool lastFragment_;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology

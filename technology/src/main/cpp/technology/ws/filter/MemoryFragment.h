// One response-body piece held in memory, as the Node.js bridge hands each
// Buffer written by the application to the first filter of the request's
// chain: reads, insertions, one list of markers, truncation and replacement
// over a copy of the bytes. Lives for one `process` call; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "technology/ws/filter/DataFragment.h"
#include "technology/ws/filter/Marker.h"

namespace technology {
namespace ws {
namespace filter {

class MemoryFragment : public DataFragmentWithLength {
public:
    // Copies the bytes; null bytes with length 0 make an empty piece.
    MemoryFragment(const char* bytes, std::size_t length, bool lastFragment);
    MemoryFragment(std::string content, bool lastFragment);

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
    void replace(const std::string& text) override { content_ = text; }
    bool isLastFragment() const override { return lastFragment_; }
    int64_t getLength() const override { return static_cast<int64_t>(content_.size()); }

    const std::string& getContent() const { return content_; }
    // Hands the content over (the fragment is empty after).
    std::string takeContent() { return std::move(content_); }

private:
    std::string content_;
    int64_t posInFragment_ = 0;
    int64_t prevPosInFragment_ = 0;
    std::vector<Marker> markers_;
    bool lastFragment_;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology

#include "technology/ws/filter/MemoryFragment.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace technology {
namespace ws {
namespace filter {

MemoryFragment::MemoryFragment(const char* bytes, std::size_t length, bool lastFragment)
    : content_(bytes != nullptr ? std::string(bytes, length) : std::string()), lastFragment_(lastFragment) {}

MemoryFragment::MemoryFragment(std::string content, bool lastFragment)
    : content_(std::move(content)), lastFragment_(lastFragment) {}

void MemoryFragment::injectFragment(int64_t pos, const std::string& text) {
    injectRelativeFragment(prevPosInFragment_ + pos, text);
}

void MemoryFragment::injectRelativeFragment(int64_t pos, const std::string& text) {
    if (pos < 0 || pos > getLength()) throw std::out_of_range("MemoryFragment: position beyond the content");
    content_.insert(static_cast<std::size_t>(pos), text);
    posInFragment_ += static_cast<int64_t>(text.size());
}

void MemoryFragment::setMarker(int64_t pos, const std::string& text) {
    markers_.push_back(Marker{prevPosInFragment_ + pos, text});
}

void MemoryFragment::injectAtAllMarkers() {
    for (const Marker& marker : markers_) injectRelativeFragment(marker.position, marker.text);
    markers_.clear();
}

void MemoryFragment::truncate(int64_t pos) {
    if (pos < getLength()) content_.resize(static_cast<std::size_t>(std::max<int64_t>(0, pos)));
}

bool MemoryFragment::read(char* buffer, int64_t& length) {
    prevPosInFragment_ = posInFragment_;
    const int64_t available = std::min<int64_t>(length, getLength() - posInFragment_);
    if (available <= 0) {
        length = 0;
        return false;
    }
    std::memcpy(buffer, content_.data() + posInFragment_, static_cast<std::size_t>(available));
    posInFragment_ += available;
    length = available;
    return true;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology

/*
 * Keeps one contiguous run of bytes with a read cursor, and lets its user insert, cut or replace
 * bytes between reads. Lengths and reads go by view_, so a method that changes content_ must set
 * view_ again before it returns. read notes where its block began; injectFragment and setMarker
 * count from there, while injectRelativeFragment counts from the start of the content.
 */
#include "technology/ws/filter/MemoryFragment.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace technology {
namespace ws {
namespace filter {

MemoryFragment::MemoryFragment(const char* bytes, std::size_t length, bool lastFragment)
    : view_(bytes != nullptr ? std::string_view(bytes, length) : std::string_view()),
      owned_(false),
      lastFragment_(lastFragment) {}

MemoryFragment::MemoryFragment(std::string content, bool lastFragment)
    : content_(std::move(content)), owned_(true), lastFragment_(lastFragment) {
    // view_ is declared before content_ and is initialised first, so it can point at the stored
    // bytes only from here on.
    view_ = content_;
}

void MemoryFragment::injectFragment(int64_t pos, const std::string& text) {
    injectRelativeFragment(prevPosInFragment_ + pos, text);
}

void MemoryFragment::injectRelativeFragment(int64_t pos, const std::string& text) {
    if (pos < 0 || pos > getLength()) throw std::out_of_range("MemoryFragment: position beyond the content");
    const std::size_t at = static_cast<std::size_t>(pos);
    if (owned_) {
        content_.insert(at, text);
    } else {
        // The first change: the caller's bytes are copied once, with the text in place.
        std::string changed;
        changed.reserve(view_.size() + text.size());
        changed.append(view_.data(), at).append(text).append(view_.data() + at, view_.size() - at);
        content_.swap(changed);
        owned_ = true;
    }
    view_ = content_;
    // Keeps the cursor on the same unread byte: with 10 bytes read, inserting 4 bytes at position
    // 6 moves it to 14, and the text is not read back.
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
    if (pos >= getLength()) return;
    const std::size_t kept = static_cast<std::size_t>(std::max<int64_t>(0, pos));
    if (owned_) {
        content_.resize(kept);
        view_ = content_;
    } else {
        view_ = view_.substr(0, kept);
    }
}

void MemoryFragment::replace(const std::string& text) {
    content_ = text;
    owned_ = true;
    view_ = content_;
}

std::string MemoryFragment::takeContent() {
    std::string taken = owned_ ? std::move(content_) : std::string(view_);
    // A moved-from string has an unspecified value, so it is emptied before view_ is set on it.
    content_.clear();
    owned_ = true;
    view_ = content_;
    return taken;
}

bool MemoryFragment::read(char* buffer, int64_t& length) {
    prevPosInFragment_ = posInFragment_;
    // This is negative once truncate has cut below the cursor; reading then ends as for an
    // exhausted piece.
    const int64_t available = std::min<int64_t>(length, getLength() - posInFragment_);
    if (available <= 0) {
        length = 0;
        return false;
    }
    std::memcpy(buffer, view_.data() + posInFragment_, static_cast<std::size_t>(available));
    posInFragment_ += available;
    length = available;
    return true;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology

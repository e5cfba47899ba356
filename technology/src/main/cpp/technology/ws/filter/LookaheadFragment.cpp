#include "technology/ws/filter/LookaheadFragment.h"

#include <algorithm>
#include <stdexcept>

#include "technology/ws/filter/TextStock.h"

namespace technology {
namespace ws {
namespace filter {

namespace {

constexpr int64_t consumeBlockSize = 10240;

// The first `count` bytes of text, count limited to [0, length].
std::string prefix(const std::string& text, int64_t count) {
    const int64_t limited = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(text.size())));
    return text.substr(0, static_cast<size_t>(limited));
}

}  // namespace

LookaheadFragment::LookaheadFragment()
    : lastRead_(TextStock::take()), heldBytes_(TextStock::take()), marker_{0, TextStock::take()} {}

LookaheadFragment::~LookaheadFragment() {
    if (inner_ != nullptr) {
        try {
            unwrap();
        } catch (...) {
            // Nothing can be reported from a destructor.
        }
    }
    TextStock::give(lastRead_);
    TextStock::give(heldBytes_);
    TextStock::give(marker_.text);
}

void LookaheadFragment::insertIntoInner(int64_t innerPos, const std::string& text) {
    inner_->injectRelativeFragment(innerPos, text);
    insertedIntoInner_ += static_cast<int64_t>(text.size());
}

void LookaheadFragment::injectFragment(int64_t pos, const std::string& text) {
    // Bytes this fragment put in front of the read position (held bytes
    // returned at the start of the piece) moved the inner fragment's
    // read-relative positions on.
    inner_->injectFragment(pos + insertedIntoInner_, text);
    insertedIntoInner_ += static_cast<int64_t>(text.size());
    discardAllMarkers();
}

void LookaheadFragment::injectRelativeFragment(int64_t pos, const std::string& text) {
    insertIntoInner(pos, text);
    discardAllMarkers();
}

void LookaheadFragment::setMarker(int64_t pos, const std::string& text) {
    if (hasMarkers()) return;
    if (pos < 0 || pos > static_cast<int64_t>(lastRead_.size())) {
        throw std::out_of_range("LookaheadFragment::setMarker: position beyond the last read");
    }
    heldBytes_.clear();
    notedInLastRead_ = true;
    notedAt_ = pos;
    marker_.position = consumedBeforeLastRead_ + insertedIntoInner_ + pos;
    marker_.text.assign(text);
    marked_ = true;
}

void LookaheadFragment::keepNotedBytes() {
    if (!notedInLastRead_) return;
    heldBytes_.assign(lastRead_, static_cast<size_t>(notedAt_));
    notedInLastRead_ = false;
}

void LookaheadFragment::setSlidingMarker(int64_t count) { inner_->setSlidingMarker(count); }

void LookaheadFragment::discardSlidingMarker() { inner_->discardSlidingMarker(); }

void LookaheadFragment::discardAllMarkers() {
    if (holding_) {
        // The held bytes of earlier pieces go out, unchanged, in front of this piece.
        const int64_t readInPiece = consumedBeforeLastRead_ + static_cast<int64_t>(lastRead_.size());
        insertIntoInner(0, prefix(heldBytes_, static_cast<int64_t>(heldBytes_.size()) - readInPiece));
        holding_ = false;
    }
    heldBytes_.clear();
    notedInLastRead_ = false;
    marked_ = false;
}

bool LookaheadFragment::hasMarkers() const { return marked_ || holding_; }

void LookaheadFragment::injectAtAllMarkers() {
    if (!hasMarkers()) return;
    int64_t insertedText = 0;
    if (marked_) {
        // The position was recorded with the insertions made before it.
        insertIntoInner(marker_.position, marker_.text);
        insertedText = static_cast<int64_t>(marker_.text.size());
    }
    if (holding_) {
        // The text and the held bytes of earlier pieces go out in front of this piece.
        const int64_t readInPiece = consumedBeforeLastRead_ + insertedText + static_cast<int64_t>(lastRead_.size());
        heldBytes_.insert(0, marker_.text);
        insertIntoInner(0, prefix(heldBytes_, static_cast<int64_t>(heldBytes_.size()) - readInPiece));
        heldBytes_.clear();
        holding_ = false;
    }
    notedInLastRead_ = false;
    marked_ = false;
}

void LookaheadFragment::truncate(int64_t pos) {
    discardAllMarkers();
    inner_->truncate(pos);
}

void LookaheadFragment::discardContent() {
    discardAllMarkers();
    inner_->discardContent();
}

bool LookaheadFragment::read(char* buffer, int64_t& length) {
    if (!inner_->read(buffer, length)) return false;
    keepNotedBytes();
    consumedBeforeLastRead_ += static_cast<int64_t>(lastRead_.size());
    lastRead_.assign(buffer, static_cast<size_t>(length));
    if (hasMarkers()) heldBytes_.append(buffer, static_cast<size_t>(length));
    return true;
}

void LookaheadFragment::replace(const std::string& text) { inner_->replace(text); }

bool LookaheadFragment::isLastFragment() const { return inner_->isLastFragment(); }

void LookaheadFragment::wrap(DataFragment& inner) {
    inner_ = &inner;
    consumedBeforeLastRead_ = 0;
    insertedIntoInner_ = 0;
    lastRead_.clear();
}

void LookaheadFragment::unwrap() {
    struct Detach {
        LookaheadFragment& fragment;
        ~Detach() { fragment.inner_ = nullptr; }
    } detach{*this};
    settlePiece();
}

void LookaheadFragment::settlePiece() {
    // A point still open at the end of the body is given up; held bytes go out.
    if (inner_->isLastFragment()) discardAllMarkers();
    if (holding_) {
        // The whole piece belongs to the held region: it sends nothing.
        consumeRemaining(consumeBlockSize);
        inner_->discardContent();
    } else if (marked_) {
        // The piece sends only the bytes before the marker.
        keepNotedBytes();
        consumeRemaining(consumeBlockSize);
        inner_->truncate(marker_.position);
        marked_ = false;
        holding_ = true;
    }
}

}  // namespace filter
}  // namespace ws
}  // namespace technology

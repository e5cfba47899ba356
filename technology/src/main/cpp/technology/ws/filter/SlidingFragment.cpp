/*
 * Moves the unfinished end of one body piece to the front of the next. Between wrap and unwrap,
 * read remembers the last block and, while a marker is set, adds it to tail_; settling on unwrap
 * cuts that tail off the inner fragment and stores it in carried_, unless the body ends there.
 * markerSet_, tail_ and carried_ outlive a piece, while offset_, lastRead_ and carriedInserted_
 * start afresh in wrap.
 */
#include "technology/ws/filter/SlidingFragment.h"

#include <algorithm>

#include "technology/ws/filter/TextStock.h"

namespace technology {
namespace ws {
namespace filter {

namespace {

constexpr int64_t slidingConsumeBlockSize = 10240;

}  // namespace

SlidingFragment::SlidingFragment() : lastRead_(TextStock::take()) {}

SlidingFragment::~SlidingFragment() { TextStock::give(lastRead_); }

void SlidingFragment::insertCarried() {
    if (carriedInserted_) return;
    carriedInserted_ = true;
    if (carried_.empty()) return;
    inner_->injectRelativeFragment(0, carried_);
    offset_ += static_cast<int64_t>(carried_.size());
}

// With 3 bytes carried and only one read made, position -3 becomes 0 once the carried bytes are in
// front, so the text lands before them.
void SlidingFragment::injectFragment(int64_t pos, const std::string& text) {
    int64_t innerPos = pos + offset_;
    if (innerPos < 0 && !carriedInserted_) {
        // The point lies in the bytes carried from the previous piece.
        insertCarried();
        innerPos = pos + offset_;
    }
    inner_->injectRelativeFragment(innerPos, text);
    discardSlidingMarker();
}

void SlidingFragment::injectRelativeFragment(int64_t pos, const std::string& text) {
    inner_->injectRelativeFragment(pos, text);
    discardSlidingMarker();
}

// With a last read of 10 bytes, a count of 4 keeps its last 4 and a count of 12 keeps all 10.
void SlidingFragment::setSlidingMarker(int64_t count) {
    const size_t kept = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(count, lastRead_.size())));
    tail_ = lastRead_.substr(lastRead_.size() - kept);
    markerSet_ = true;
}

void SlidingFragment::discardSlidingMarker() {
    markerSet_ = false;
    tail_.clear();
}

void SlidingFragment::truncate(int64_t pos) {
    insertCarried();
    inner_->truncate(pos + static_cast<int64_t>(carried_.size()));
}

bool SlidingFragment::read(char* buffer, int64_t& length) {
    // Steps past the previous block; a failed read clears lastRead_, so asking again at the end
    // does not advance twice.
    offset_ += static_cast<int64_t>(lastRead_.size());
    if (!inner_->read(buffer, length)) {
        lastRead_.clear();
        return false;
    }
    lastRead_.assign(buffer, static_cast<size_t>(length));
    if (markerSet_) tail_.append(buffer, static_cast<size_t>(length));
    return true;
}

void SlidingFragment::replace(const std::string& text) {
    // Marked as inserted because the new content already begins with the carried bytes;
    // settlePiece would otherwise add them again.
    carriedInserted_ = true;
    inner_->replace(carried_ + text);
}

bool SlidingFragment::isLastFragment() const { return inner_->isLastFragment(); }

void SlidingFragment::wrap(DataFragment& inner) {
    inner_ = &inner;
    carriedInserted_ = false;
    offset_ = 0;
    lastRead_.clear();
}

void SlidingFragment::unwrap() {
    struct Detach {
        SlidingFragment& fragment;
        ~Detach() {
            fragment.inner_ = nullptr;
            fragment.offset_ = 0;
            fragment.lastRead_.clear();
        }
    } detach{*this};
    settlePiece();
}

void SlidingFragment::settlePiece() {
    insertCarried();
    if (!markerSet_) {
        carried_.clear();
        return;
    }
    // The tail must hold every byte from the marker to the end of the piece.
    consumeRemaining(slidingConsumeBlockSize);
    if (inner_->isLastFragment()) {
        // Nothing is held back at the end of the body.
        carried_.clear();
        return;
    }
    if (!tail_.empty()) {
        // With 4 bytes carried, 2 read and a tail of 6, the end is 6 and the cut falls at 0: the
        // whole piece is held back again.
        const int64_t end = offset_ + static_cast<int64_t>(lastRead_.size());
        inner_->truncate(std::max<int64_t>(0, end - static_cast<int64_t>(tail_.size())));
    }
    // The tail starts at the marker and so includes any bytes carried before.
    carried_ = tail_;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology

/*
 * Manages one realloc'd block: put and reserve make room through ensureCapacity, and advance moves
 * the position and raises the limit with it. Since growing may move the block, pointers taken from
 * data() before a put or reserve may be stale afterwards.
 */
#include "util/GrowingByteBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace util {

GrowingByteBuffer::GrowingByteBuffer(std::size_t initialCapacity) { ensureCapacity(initialCapacity); }

GrowingByteBuffer::~GrowingByteBuffer() { std::free(bytes_); }

void GrowingByteBuffer::ensureCapacity(std::size_t n) {
    if (capacityValue_ >= n) return;
    void* grown = std::realloc(bytes_, n);
    // A failed realloc keeps the old block allocated, so it is freed here; the position stays
    // until clear.
    if (grown == nullptr) {
        std::free(bytes_);
        bytes_ = nullptr;
        capacityValue_ = 0;
        limitValue_ = 0;
        throw std::bad_alloc();
    }
    bytes_ = static_cast<unsigned char*>(grown);
    capacityValue_ = n;
}

void GrowingByteBuffer::put(const void* source, std::size_t n) {
    if (n == 0) return;
    // Otherwise the sum could wrap to a small number, and the copy would overrun the block.
    if (n > SIZE_MAX - positionValue_) throw std::bad_alloc();
    ensureCapacity(positionValue_ + n);
    std::memcpy(bytes_ + positionValue_, source, n);
    advance(n);
}

void GrowingByteBuffer::reserve(std::size_t n) {
    if (n > SIZE_MAX - positionValue_) throw std::bad_alloc();
    ensureCapacity(positionValue_ + n);
}

void GrowingByteBuffer::advance(std::size_t n) {
    positionValue_ += n;
    if (positionValue_ > limitValue_) limitValue_ = positionValue_;
}

void GrowingByteBuffer::skip(std::size_t n) {
    if (n > limitValue_ - positionValue_) throw std::out_of_range("out of range");
    positionValue_ += n;
}

}  // namespace util

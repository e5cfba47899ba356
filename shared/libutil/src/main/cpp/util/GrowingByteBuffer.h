// A heap byte buffer with a position and a limit that grows on demand to
// exactly the size asked for; filled by put or reserve/advance, then flipped
// and read. Owned by one user at a time (not synchronised); memory is kept
// across clear so that a reused buffer rarely reallocates.
#pragma once

#include <cstddef>

namespace util {

class GrowingByteBuffer {
public:
    explicit GrowingByteBuffer(std::size_t initialCapacity);
    virtual ~GrowingByteBuffer();
    GrowingByteBuffer(const GrowingByteBuffer&) = delete;
    GrowingByteBuffer& operator=(const GrowingByteBuffer&) = delete;

    // Throws std::bad_alloc when the block cannot grow; the buffer is then
    // empty and usable again after clear.
    void ensureCapacity(std::size_t n);
    void put(const void* source, std::size_t n);
    // Room for n more bytes at the position; the position stays.
    void reserve(std::size_t n);
    // Moves past n bytes written directly. Requires: they were reserved.
    void advance(std::size_t n);
    void flip() {
        limitValue_ = positionValue_;
        positionValue_ = 0;
    }
    void clear() {
        positionValue_ = 0;
        limitValue_ = 0;
    }
    std::size_t remaining() const { return limitValue_ - positionValue_; }
    // Throws std::out_of_range "out of range" when n bytes are not left to read.
    void skip(std::size_t n);

    unsigned char* data() const { return bytes_; }
    std::size_t position() const { return positionValue_; }
    std::size_t limit() const { return limitValue_; }
    std::size_t capacity() const { return capacityValue_; }

private:
    unsigned char* bytes_ = nullptr;
    std::size_t capacityValue_ = 0;
    std::size_t limitValue_ = 0;
    std::size_t positionValue_ = 0;
};

}  // namespace util

// A growable byte buffer of the legacy containers. Owns its malloc'd buffer
// unless notOwned is set; used by one thread at a time.
#pragma once

#include <cstdint>

namespace util {

class ByteArray {
public:
    // Copies `length` bytes; growthStep is the extra room added on growth.
    ByteArray(const unsigned char* bytes, uint32_t length, uint32_t growthStep = 0);
    ~ByteArray();
    ByteArray(const ByteArray&) = delete;
    ByteArray& operator=(const ByteArray&) = delete;

    // Makes room for n bytes: unless force is set nothing happens when the
    // capacity suffices; the new capacity is n when exact, else the larger of n
    // and capacity + growth step, at least 1. A failed allocation leaves the
    // array empty (no buffer) and throws std::bad_alloc.
    void ensureCapacity(uint32_t n, bool exact, bool force);

    const unsigned char* getData() const { return data_; }
    unsigned char* getData() { return data_; }
    uint32_t getCapacity() const { return capacity_; }
    uint32_t getLength() const { return length_; }
    // Requires: length <= capacity.
    void setLength(uint32_t value) { length_ = value; }
    bool isNotOwned() const { return notOwned_; }

private:
    bool notOwned_;
    unsigned char* data_;
    uint32_t capacity_;
    uint32_t length_;
    uint32_t growthStep_;
};

}  // namespace util

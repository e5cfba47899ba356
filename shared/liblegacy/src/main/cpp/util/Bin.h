// The legacy view of a byte area: a data pointer and a 32-bit size, with the
// index check of the legacy containers. It owns nothing; the area's owner
// keeps it alive. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace util {

class Bin {
public:
    Bin() = default;
    Bin(unsigned char* data, std::uint32_t size) : data_(data), size_(size) {}

    unsigned char* getData() const { return data_; }
    std::uint32_t getSize() const { return size_; }

    // Throws util::OutOfRangeException "Out of range" unless the index is below
    // the size and not above 2147483647.
    void AssertIndexInRange(std::size_t index) const;

private:
    unsigned char* data_ = nullptr;
    std::uint32_t size_ = 0;
};

}  // namespace util

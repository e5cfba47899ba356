#include "util/GrowingByteBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace util {

GrowingByteBuffer::GrowingByteBuffer(std::size_t initialCapacity) { ensureCapacity(initialCapacity); }

GrowingByteBuffer::~GrowingByteBuffer() { std::free(bytes); }

void GrowingByteBuffer::ensureCapacity(std::size_t n) {
    if (capacityValue >= n) return;
    void* grown = std::realloc(bytes, n);
    if (grown == nullptr) {
        std::free(bytes);
        bytes = nullptr;
        capacityValue = 0;
        limitValue = 0;
        throw std::bad_alloc();
    }
    bytes = static_cast<unsigned char*>(grown);
    capacityValue = n;
}

void GrowingByteBuffer::put(const void* source, std::size_t n) {
    if (n == 0) return;
    if (n > SIZE_MAX - positionValue) throw std::bad_alloc();
    ensureCapacity(positionValue + n);
    std::memcpy(bytes + positionValue, source, n);
    advance(n);
}

void GrowingByteBuffer::reserve(std::size_t n) {
    if (n > SIZE_MAX - positionValue) throw std::bad_alloc();
    ensureCapacity(positionValue + n);
}

void GrowingByteBuffer::advance(std::size_t n) {
    positionValue += n;
    if (positionValue > limitValue) limitValue = positionValue;
}

void GrowingByteBuffer::skip(std::size_t n) {
    if (n > limitValue - positionValue) throw std::out_of_range("out of range");
    positionValue += n;
}

}  // namespace util

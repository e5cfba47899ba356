#include "util/ByteArray.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "util/Allocation.h"

namespace util {

ByteArray::ByteArray(const unsigned char* bytes, uint32_t length, uint32_t growthStep)
    : notOwned(false), data(nullptr), capacity(0), length(0), growthStep(growthStep) {
    if (length > 0) {
        ensureCapacity(length, false, false);
        if (bytes != nullptr) std::memcpy(data, bytes, length);
        this->length = length;
    }
}

ByteArray::~ByteArray() {
    if (!notOwned) std::free(data);
}

void ByteArray::ensureCapacity(uint32_t n, bool exact, bool force) {
    if (!force && capacity >= n) return;
    uint64_t wanted = n;
    if (!exact) {
        uint64_t grown = static_cast<uint64_t>(capacity) + growthStep;
        if (grown > wanted) wanted = grown;
    }
    if (wanted > UINT32_MAX) throw std::bad_alloc();
    uint32_t newCapacity = wanted == 0 ? 1 : static_cast<uint32_t>(wanted);
    if (notOwned) {
        // Someone else's buffer is copied, never reallocated or freed.
        unsigned char* copy = static_cast<unsigned char*>(xmalloc(newCapacity));
        uint32_t keep = length < newCapacity ? length : newCapacity;
        if (keep > 0) std::memcpy(copy, data, keep);
        data = copy;
        notOwned = false;
    } else {
        unsigned char* old = data;
        // util::realloc frees the old block when it fails: forget it first.
        data = nullptr;
        capacity = 0;
        uint32_t previousLength = length;
        length = 0;
        data = static_cast<unsigned char*>(util::realloc(old, newCapacity));
        length = previousLength < newCapacity ? previousLength : newCapacity;
    }
    capacity = newCapacity;
}

}  // namespace util

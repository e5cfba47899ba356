/*
 * Holds a growable byte buffer whose allocations all go through ensureCapacity, from the
 * constructor as well as from later callers. Growth carries the stored bytes over. The destructor
 * frees only a buffer the array owns.
 */
#include "util/ByteArray.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "util/Allocation.h"

namespace util {

ByteArray::ByteArray(const unsigned char* bytes, uint32_t length, uint32_t growthStep)
    : notOwned_(false), data_(nullptr), capacity_(0), length_(0), growthStep_(growthStep) {
    if (length > 0) {
        ensureCapacity(length, false, false);
        // Null bytes still give the full length, with the contents left uninitialised.
        if (bytes != nullptr) std::memcpy(data_, bytes, length);
        this->length_ = length;
    }
}

ByteArray::~ByteArray() {
    if (!notOwned_) std::free(data_);
}

void ByteArray::ensureCapacity(uint32_t n, bool exact, bool force) {
    if (!force && capacity_ >= n) return;
    // Computed in 64 bits so that the sum cannot wrap: capacity 10, step 16 and n 12 give 26, or
    // 12 when exact.
    uint64_t wanted = n;
    if (!exact) {
        uint64_t grown = static_cast<uint64_t>(capacity_) + growthStep_;
        if (grown > wanted) wanted = grown;
    }
    if (wanted > UINT32_MAX) throw std::bad_alloc();
    uint32_t newCapacity = wanted == 0 ? 1 : static_cast<uint32_t>(wanted);
    if (notOwned_) {
        // Someone else's buffer is copied, never reallocated or freed.
        unsigned char* copy = static_cast<unsigned char*>(xmalloc(newCapacity));
        uint32_t keep = length_ < newCapacity ? length_ : newCapacity;
        if (keep > 0) std::memcpy(copy, data_, keep);
        data_ = copy;
        notOwned_ = false;
    } else {
        unsigned char* old = data_;
        // util::realloc frees the old block when it fails: forget it first.
        data_ = nullptr;
        capacity_ = 0;
        uint32_t previousLength = length_;
        length_ = 0;
        data_ = static_cast<unsigned char*>(util::realloc(old, newCapacity));
        // A forced, exact n below the length cuts it: length 10 with n 4 becomes 4.
        length_ = previousLength < newCapacity ? previousLength : newCapacity;
    }
    capacity_ = newCapacity;
}

}  // namespace util

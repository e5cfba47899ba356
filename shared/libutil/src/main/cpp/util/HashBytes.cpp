/*
 * Both hashes fold the range into h in 8-byte blocks, each passed through mix, then add the last
 * one to seven bytes and scramble the result with finish. They differ in the starting value and in
 * how the tail enters. Constants, byte order and order of steps all shape the result.
 */
#include "util/HashBytes.h"

#include <cstring>

namespace util {

namespace {

constexpr uint64_t kMultiplier = 0xc6a4a7935bd1e995ULL;
constexpr int kShift = 47;

// Unaligned little-endian read through memcpy (no alignment or aliasing faults).
inline uint64_t loadLittleEndian64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof(value));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
}

inline uint64_t loadTail(const uint8_t* p, size_t rest) {
    uint64_t value = 0;
    // Goes from the last byte down so that the first ends lowest, as in a little-endian load: 01
    // 02 03 gives 0x030201.
    for (size_t i = rest; i > 0; --i) value = (value << 8) | p[i - 1];
    return value;
}

inline uint64_t mix(uint64_t k) {
    k *= kMultiplier;
    k ^= k >> kShift;
    k *= kMultiplier;
    return k;
}

inline uint64_t finish(uint64_t h) {
    h ^= h >> kShift;
    h *= kMultiplier;
    h ^= h >> kShift;
    return h;
}

}  // namespace

uint64_t hashBytes(const void* data, size_t length, uint64_t seed) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t h = seed ^ (static_cast<uint64_t>(length) * kMultiplier);
    const size_t blocks = length / 8;
    for (size_t i = 0; i < blocks; ++i) {
        h ^= mix(loadLittleEndian64(bytes + 8 * i));
        h *= kMultiplier;
    }
    const size_t rest = length & 7;
    if (rest != 0) {
        h ^= loadTail(bytes + 8 * blocks, rest);
        h *= kMultiplier;
    }
    return finish(h);
}

uint64_t hashBytes16(const void* data, uint64_t length, uint16_t seed) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The length is rounded up to even, so an odd range hashes like the same bytes followed by a
    // zero byte.
    const uint64_t paddedLength = (length + 1) & ~static_cast<uint64_t>(1);
    uint64_t h = ((paddedLength * kMultiplier) ^ 0xe17a1465ULL ^ mix(seed)) * kMultiplier;
    const uint64_t blocks = length / 8;
    for (uint64_t i = 0; i < blocks; ++i) {
        h = (h ^ mix(loadLittleEndian64(bytes + 8 * i))) * kMultiplier;
    }
    const uint64_t rest = length & 7;
    if (paddedLength - 8 * blocks != 0) {
        const uint64_t tail = loadTail(bytes + 8 * blocks, static_cast<size_t>(rest));
        // Seven bytes pad to a full block and are mixed like one.
        if (rest == 7) {
            h = (h ^ mix(tail)) * kMultiplier;
        } else {
            // Swaps the two bytes of each 16-bit unit: the tail 0x030201 becomes 0x03000102.
            const uint64_t swapped = ((tail << 8) & 0xff00ff00ff00ff00ULL) | ((tail >> 8) & 0x00ff00ff00ff00ffULL);
            h = (h ^ swapped) * kMultiplier;
        }
    }
    return finish(h);
}

}  // namespace util

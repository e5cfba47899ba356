/*
 * Computes an MD5 digest over input that arrives in pieces of any size. update() counts the bits
 * and gathers bytes in buffer_ until 64 are there, then transform() mixes each full block into
 * state_. final() pads the message through the same update() and writes state_ out as the digest.
 * The calls must come in the order init(), any number of update(), final(), because final() leaves
 * the padded state behind.
 */
#include "util/MD5.h"

#include <cstring>

namespace util {

namespace {

inline uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Builds the word byte by byte, lowest first, so the result depends neither on the machine's byte
// order nor on the alignment of p.
inline uint32_t load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline void store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Changes only the variable passed as a. The calls below rotate the four names instead of moving
// values, so each step updates the next variable. The macro expands to two statements and must not
// be the body of an unbraced if.
#define KESTROVA_MD5_STEP(f, a, b, c, d, x, s, ac) \
    (a) += f((b), (c), (d)) + (x) + (ac);          \
    (a) = rotateLeft((a), (s)) + (b)

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

}  // namespace

void MD5::init() {
    count_[0] = count_[1] = 0;
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    std::memset(buffer_, 0, sizeof(buffer_));
}

void MD5::update(const void* data, int32_t length) {
    if (length <= 0) return;
    const auto* input = static_cast<const uint8_t*>(data);
    const uint32_t size = static_cast<uint32_t>(length);
    // Bytes already waiting in buffer_: after 70 bytes count_[0] is 560, 560 >> 3 is 70, and the
    // low six bits give 6.
    uint32_t index = (count_[0] >> 3) & 0x3f;
    // An unsigned sum smaller than what was added has wrapped, so one is carried into the high
    // word.
    if ((count_[0] += size << 3) < (size << 3)) count_[1]++;
    // The three top bits that size << 3 pushes out belong to the high word.
    count_[1] += size >> 29;
    const uint32_t partLength = 64 - index;
    uint32_t i = 0;
    if (size >= partLength) {
        std::memcpy(&buffer_[index], input, partLength);
        transform(buffer_);
        // Full blocks are read straight from the input. With 6 bytes waiting and 130 new ones, 58
        // fill the buffer, one block runs from offset 58, and the last 8 bytes, from offset 122,
        // are kept.
        for (i = partLength; i + 63 < size; i += 64) transform(&input[i]);
        index = 0;
    }
    // Here fewer than 64 bytes are in the buffer in total, so the copy always fits. When no block
    // was filled, i is still 0 and the bytes are appended at index.
    std::memcpy(&buffer_[index], &input[i], size - i);
}

void MD5::final(md5_digest_t digest) {
    uint8_t bits[8];
    // The length is saved before padding, because update() counts the padding bytes as well.
    store32(bits, count_[0]);
    store32(bits + 4, count_[1]);
    static const uint8_t padding[64] = {0x80};
    const uint32_t index = (count_[0] >> 3) & 0x3f;
    // Pads to 56 bytes past a block boundary, leaving room for the 8 length bytes: index 3 takes
    // 53, index 60 takes 60 and spills into another block. The result lies between 1 and 64, so
    // the leading 0x80 is always written and the array is never overrun.
    const uint32_t padLength = (index < 56) ? (56 - index) : (120 - index);
    update(padding, static_cast<int32_t>(padLength));
    // These 8 bytes complete the block, so this call runs the last transform() and nothing stays
    // pending.
    update(bits, 8);
    for (int i = 0; i < 4; ++i) store32(digest + 4 * i, state_[i]);
}

void MD5::transform(const uint8_t block[64]) {
    // Works on copies, since the old state is needed again for the additions at the end.
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load32(block + 4 * i);

    // The first round takes the words in order; each later round visits all sixteen in another
    // order.
    KESTROVA_MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
    KESTROVA_MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    KESTROVA_MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
    KESTROVA_MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    KESTROVA_MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
    KESTROVA_MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    KESTROVA_MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
    KESTROVA_MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    KESTROVA_MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
    KESTROVA_MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    KESTROVA_MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
    KESTROVA_MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    KESTROVA_MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
    KESTROVA_MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    KESTROVA_MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
    KESTROVA_MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

    // The word index advances by 5 modulo 16, starting at 1: 1, 6, 11, 0.
    KESTROVA_MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
    KESTROVA_MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
    KESTROVA_MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
    KESTROVA_MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    KESTROVA_MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
    KESTROVA_MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
    KESTROVA_MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
    KESTROVA_MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    KESTROVA_MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
    KESTROVA_MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
    KESTROVA_MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
    KESTROVA_MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
    KESTROVA_MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
    KESTROVA_MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    KESTROVA_MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
    KESTROVA_MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // The word index advances by 3 modulo 16, starting at 5: 5, 8, 11, 14, 1.
    KESTROVA_MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
    KESTROVA_MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    KESTROVA_MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
    KESTROVA_MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    KESTROVA_MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
    KESTROVA_MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    KESTROVA_MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    KESTROVA_MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    KESTROVA_MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
    KESTROVA_MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    KESTROVA_MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
    KESTROVA_MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    KESTROVA_MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
    KESTROVA_MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    KESTROVA_MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    KESTROVA_MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

    // The word index advances by 7 modulo 16, starting at 0: 0, 7, 14, 5.
    KESTROVA_MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
    KESTROVA_MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    KESTROVA_MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
    KESTROVA_MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    KESTROVA_MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
    KESTROVA_MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    KESTROVA_MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
    KESTROVA_MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    KESTROVA_MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    KESTROVA_MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    KESTROVA_MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
    KESTROVA_MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    KESTROVA_MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
    KESTROVA_MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    KESTROVA_MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    KESTROVA_MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding to the previous state chains the blocks, so the digest depends on all of them and on
    // their order.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

#undef KESTROVA_MD5_STEP

}  // namespace util

// RFC 1321 MD5 digests: file digests, method-name keys, identifiers derived
// from host data. A plain copyable context owned by one caller at a time.
#pragma once

#include <cstdint>

// The 16 digest bytes in the order RFC 1321 prints them.
typedef uint8_t md5_digest_t[16];

namespace util {

class MD5 {
public:
    MD5() { init(); }

    void init();
    // Feeds bytes; a length of 0 or less does nothing.
    void update(const void* data, int32_t length);
    // Pads and writes the digest. Requires: init() before the context is reused.
    void final(md5_digest_t digest);

private:
    void transform(const uint8_t block[64]);

    uint32_t count_[2];  // message length in bits, low word first
    uint32_t state_[4];
    uint8_t buffer_[64];
};

// The first 8 digest bytes as a big-endian number: the agent's 64-bit keys.
inline uint64_t digestHead(const md5_digest_t digest) {
    uint64_t head = 0;
    for (int i = 0; i < 8; ++i) head = (head << 8) | digest[i];
    return head;
}

}  // namespace util

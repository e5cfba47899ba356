/*
 * Hashes a text with MD5 and folds the 16-byte digest into 64 bits by XORing its two halves.
 */
#include "virtualization/Md5ToId64.h"

#include "util/MD5.h"

namespace virtualization {

namespace {
// The first byte ends up highest on a host of any byte order: bytes 01 02 make 0x0102 after two
// rounds.
uint64_t bigEndian64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    return value;
}
}  // namespace

uint64_t md5ToId64(const std::string& text) {
    util::MD5 md5;
    // update takes a signed 32-bit length; feed longer texts in pieces.
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const std::size_t piece = left > 0x40000000u ? 0x40000000u : left;
        md5.update(data, static_cast<int32_t>(piece));
        data += piece;
        left -= piece;
    }
    md5_digest_t digest;
    md5.final(digest);
    return bigEndian64(digest) ^ bigEndian64(digest + 8);
}

}  // namespace virtualization

// The 16-bit checksum that leads every TLV value: the low 16 bits of hashBytes
// over the bytes after it. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/HashBytes.h"

namespace util {
namespace checksum {

struct PrependBinary {
    static uint16_t compute(const void* payload, size_t length) {
        return static_cast<uint16_t>(hashBytes(payload, length, kHashBytesSeed) & 0xffff);
    }
};

}  // namespace checksum
}  // namespace util

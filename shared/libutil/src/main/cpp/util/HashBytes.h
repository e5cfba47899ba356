// 64-bit hashes of byte ranges that are compared with values computed in other
// processes and on the server, so they are reproduced bit for bit. Stateless;
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace util {

// The seed of a fresh hashBytes chain; chain ranges by passing the previous result.
constexpr uint64_t kHashBytesSeed = 0xe17a1465;

// MurmurHash64A of the range with the seed.
uint64_t hashBytes(const void* data, size_t length, uint64_t seed);

// MurmurHash64A mixing with a 16-bit seed and its own tail handling: the
// aggregation and sampling keys of the correlation engine.
uint64_t hashBytes16(const void* data, uint64_t length, uint16_t seed);

}  // namespace util

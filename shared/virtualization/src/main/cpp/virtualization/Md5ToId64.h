// Folds a text into a 64-bit identifier: the XOR of the two big-endian halves
// of its MD5 digest. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace virtualization {

uint64_t md5ToId64(const std::string& text);

}  // namespace virtualization

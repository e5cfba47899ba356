#pragma once

#include <cstdint>

#include "util/HashBytes.h"
#include "util/HashableString.h"

namespace correlation {

// A string value's stored hash, else the hash of its text and ccsid (not stored).
inline uint64_t stringHash(const util::HashableString& value) {
    if (value.getHash() != 0) return value.getHash();
    return util::hashBytes16(value.data(), value.length(), value.getCcsid());
}

}  // namespace correlation

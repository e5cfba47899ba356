/*
 * Checks an index against both the size and the signed 32-bit maximum.
 */
#include "util/Bin.h"

#include "util/LegacyErrors.h"

namespace util {

void Bin::AssertIndexInRange(std::size_t index) const {
    if (index >= size_ || index > 2147483647u) KESTROVA_THROW_OUT_OF_RANGE();
}

}  // namespace util

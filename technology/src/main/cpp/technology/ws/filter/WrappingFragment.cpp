/*
 * Drains a fragment block by block, for the side effects of its read.
 */
#include "technology/ws/filter/WrappingFragment.h"

#include <vector>

namespace technology {
namespace ws {
namespace filter {

void WrappingFragment::consumeRemaining(int64_t blockSize) {
    std::vector<char> scratch(static_cast<size_t>(blockSize));
    // read overwrites this with the count delivered, so each round sets it back.
    int64_t length = blockSize;
    while (read(scratch.data(), length)) length = blockSize;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology

// The block pool under the Robin Hood map: block sizes and the order of a
// fresh block's elements.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "util/ChunkPool.h"

namespace {

struct Entry {
    std::uint64_t key;
    std::uint64_t value;
};

TEST(ChunkPoolTest, BlockSizesDouble) {
    util::ChunkPool<Entry> pool;
    const std::size_t expected[] = {4, 8, 16, 32, 64};
    for (std::size_t size : expected) {
        pool.refill();
        EXPECT_EQ(size, pool.getLastBlockElements());
    }
    for (int i = 0; i < 20; ++i) pool.refill();
    EXPECT_EQ(16384u, pool.getLastBlockElements());
    // Elements of a fresh block are handed out in address order.
    util::ChunkPool<Entry> fresh;
    char* first = static_cast<char*>(fresh.take());
    char* second = static_cast<char*>(fresh.take());
    EXPECT_EQ(first + sizeof(Entry), second);
}

}  // namespace

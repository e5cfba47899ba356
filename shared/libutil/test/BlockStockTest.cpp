// The process's stock of freed blocks: a block given back serves the next
// request of its own size only. Under the address sanitizer every block goes
// to the heap.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "util/AddressSanitizer.h"
#include "util/BlockStock.h"

namespace {

// Sizes no other part of the test program takes from the stock.
constexpr std::size_t ODD_SIZE = 12345;
constexpr std::size_t OTHER_SIZE = 12346;

TEST(BlockStockTest, ABlockGivenBackServesItsOwnSizeOnly) {
    util::BlockStock::give(nullptr, ODD_SIZE);
    void* block = util::BlockStock::take(ODD_SIZE);
    std::memset(block, 0x5a, ODD_SIZE);
    util::BlockStock::give(block, ODD_SIZE);
    void* other = util::BlockStock::take(OTHER_SIZE);
    void* again = util::BlockStock::take(ODD_SIZE);
#ifndef KESTROVA_ADDRESS_SANITIZER
    EXPECT_NE(other, block);
    EXPECT_EQ(again, block);
#endif
    util::BlockStock::give(other, OTHER_SIZE);
    util::BlockStock::give(again, ODD_SIZE);
}

}  // namespace

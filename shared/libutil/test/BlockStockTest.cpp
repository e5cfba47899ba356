// The process's stock of freed blocks: a block given back serves the next
// request of its own size only. Under the address sanitizer every block goes
// to the heap.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>

#include "util/AddressSanitizer.h"
#include "util/BlockStock.h"

namespace {

// Sizes no other part of the test program takes from the stock.
constexpr std::size_t ODD_SIZE = 12345;
constexpr std::size_t OTHER_SIZE = 12346;
constexpr std::size_t THREAD_SIZE = 12347;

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

// A thread keeps the blocks it gives back for itself; when it ends they go to
// the process's stock, where another thread finds them, instead of being lost.
TEST(BlockStockTest, AnEndedThreadsBlocksServeTheOtherThreads) {
    void* kept = nullptr;
    std::thread([&kept] {
        kept = util::BlockStock::take(THREAD_SIZE);
        util::BlockStock::give(kept, THREAD_SIZE);
        void* again = util::BlockStock::take(THREAD_SIZE);
#ifndef KESTROVA_ADDRESS_SANITIZER
        EXPECT_EQ(again, kept);
#endif
        util::BlockStock::give(again, THREAD_SIZE);
    }).join();
    void* taken = util::BlockStock::take(THREAD_SIZE);
#ifndef KESTROVA_ADDRESS_SANITIZER
    EXPECT_EQ(taken, kept);
#endif
    util::BlockStock::give(taken, THREAD_SIZE);
}

}  // namespace

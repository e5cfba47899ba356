// The byte budget of the message allocator, its block ownership checks, the
// owning message holders and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/MessageAllocator.h"
#include "protocols/dispatching.pb-c.h"
#include "util/AssertionErrorException.h"
#include "util/IllegalArgumentException.h"

namespace {

using agent::communication::DispatchableUniqueMessage;
using agent::communication::MessageAllocator;
using agent::communication::SerializedUniqueMessage;

// Each block costs its length plus a 16-byte header, so 100 bytes fill a budget of 116 exactly.
// The refused calls must leave the count unchanged.
TEST(MessageAllocatorTest, budgetCountsHeadersAndRefusesBeyondCapacity) {
    MessageAllocator allocator(116);
    void* block = allocator.alloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(allocator.getUsedBytes(), 116u);
    EXPECT_EQ(allocator.alloc(1), nullptr);
    EXPECT_EQ(allocator.alloc(0), nullptr);
    EXPECT_EQ(allocator.getUsedBytes(), 116u);
    EXPECT_EQ(&MessageAllocator::forPointer(block), &allocator);
    EXPECT_TRUE(allocator.isFrom(block));
    allocator.free(block);
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
    // The budget is empty again here, so the refusal must come from the size itself: SIZE_MAX + 16
    // would wrap to 15 and seem to fit.
    EXPECT_EQ(allocator.alloc(SIZE_MAX), nullptr);
}

// The same foreign block goes through three ways of freeing: the member function ignores it, the
// inner function throws, and the protobuf-c callback drops it. The first allocator's count stays
// at 8 + 16 = 24 throughout, which shows that none of them released the block.
TEST(MessageAllocatorTest, foreignAndNullBlocksAreIgnoredByFreeAndRefusedByTheCallback) {
    MessageAllocator first(1024);
    MessageAllocator second(1024);
    void* block = first.alloc(8);
    second.free(block);
    second.free(nullptr);
    EXPECT_EQ(first.getUsedBytes(), 24u);
    EXPECT_FALSE(second.isFrom(block));
    EXPECT_THROW(MessageAllocator::MessageAllocatorImpl::free(static_cast<MessageAllocator::MessageAllocatorImpl*>(
                                                                  second.getProtobufCAllocator()->allocator_data),
                                                              static_cast<std::uint64_t*>(block)),
                 util::AssertionErrorException);
    EXPECT_THROW(MessageAllocator::MessageAllocatorImpl::alloc(nullptr, 8), util::IllegalArgumentException);
    EXPECT_THROW(MessageAllocator::forPointer(nullptr), util::IllegalArgumentException);
    // protobuf-c's callbacks never throw: a foreign block is dropped silently.
    ProtobufCAllocator* callbacks = second.getProtobufCAllocator();
    callbacks->free(callbacks->allocator_data, block);
    callbacks->free(callbacks->allocator_data, nullptr);
    EXPECT_EQ(first.getUsedBytes(), 24u);
    // Only the owner can release the block, so this comes after the last check that uses it.
    first.free(block);
}

// Looks a block up after its allocator is gone. The lookup must fail with an exception rather than
// return a reference to the dead object.
TEST(MessageAllocatorTest, blockOfADestroyedAllocatorIsUnknown) {
    void* block = nullptr;
    {
        MessageAllocator allocator(1024);
        block = allocator.alloc(8);  // left out on purpose: the destructor does not free it
        EXPECT_EQ(&MessageAllocator::forPointer(block), &allocator);
    }
    try {
        // The call is expected to throw; the line after it fails the test if it returns.
        MessageAllocator::forPointer(block);
        ADD_FAILURE() << "expected unknown pointer";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "unknown pointer");
    }
    MessageAllocator::freeUnpacked(static_cast<ProtobufCMessage*>(block));  // does nothing
    // The pointer handed out lies 16 bytes past the start of the underlying allocation, so the
    // test steps back over the header to release it.
    std::free(static_cast<char*>(block) - 16);
}

// Lengths run from 1 to 300 and a thread holds at most 17 blocks at once. All eight together thus
// need at most 8 * 17 * 316 = 42976 bytes, far below the budget of 1 MiB, so this exercises
// counting rather than refusal.
TEST(MessageAllocatorTest, eightThreadsReturnTheBudgetToZero) {
    MessageAllocator allocator(1 << 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&allocator, t] {
            std::vector<void*> blocks;
            for (int round = 0; round < 2000; ++round) {
                void* block = allocator.alloc(static_cast<std::size_t>(1 + (round * 7 + t) % 300));
                if (block != nullptr) {
                    blocks.push_back(block);
                }
                if (blocks.size() > 16) {
                    allocator.free(blocks.front());
                    blocks.erase(blocks.begin());
                }
            }
            for (void* block : blocks) {
                allocator.free(block);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
}

// Eight threads allocate and free at the limit of a small budget: what they
// hold together never exceeds it, and all of it comes back.
TEST(MessageAllocatorTest, eightThreadsAtTheLimitNeverExceedTheBudget) {
    constexpr std::uint64_t capacity = 16 * 1024;  // one thread alone reaches it
    MessageAllocator allocator(capacity);
    std::atomic<std::uint64_t> held{0};
    std::atomic<std::uint64_t> most{0};
    std::atomic<long> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::pair<void*, std::uint64_t>> blocks;
            for (int round = 0; round < 20000; ++round) {
                const std::size_t length = static_cast<std::size_t>(1 + (round * 131 + t * 17) % 3000);
                if (void* block = allocator.alloc(length)) {
                    // Added after the allocation and subtracted before the free, so the sum never
                    // exceeds what the threads really hold. A maximum above the capacity is
                    // therefore a true overrun.
                    const std::uint64_t now = held.fetch_add(length + 16) + length + 16;
                    std::uint64_t seen = most.load();
                    // Raises the maximum without a lock. A failed exchange reloads seen, and the
                    // loop ends once another thread has stored a value at least as large.
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    blocks.emplace_back(block, length + 16);
                } else {
                    refused.fetch_add(1);
                }
                // Frees the oldest block on every fifth round as well as above 12 blocks, so
                // threads keep releasing memory even while their requests are refused.
                if (blocks.size() > 12 || (round % 5 == 0 && !blocks.empty())) {
                    held.fetch_sub(blocks.front().second);
                    allocator.free(blocks.front().first);
                    blocks.erase(blocks.begin());
                }
            }
            for (auto& block : blocks) {
                held.fetch_sub(block.second);
                allocator.free(block.first);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_LE(most.load(), capacity);
    // Guards the test itself: without a refusal the limit would not have been tried.
    EXPECT_GT(refused.load(), 0);  // the threads did reach the limit
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
    // The exited threads handed back what they had reserved: the whole budget is free.
    void* whole = allocator.alloc(capacity - 16);
    EXPECT_NE(whole, nullptr);
    allocator.free(whole);
}

// Freed blocks a thread keeps for reuse stay counted: another thread cannot
// take their bytes, and the keeping thread gives them back before it refuses.
TEST(MessageAllocatorTest, keptFreedBlocksCountAgainstTheBudget) {
    constexpr std::uint64_t capacity = 64 * 1024;
    constexpr std::size_t kept = 4096;
    constexpr std::size_t other = 4000;
    MessageAllocator allocator(capacity);
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(allocator.alloc(kept));
    for (void* block : blocks) allocator.free(block);
    blocks.clear();
    // Blocks kept for reuse are not reported as used, although their bytes remain unavailable to
    // other threads, as the next step shows.
    EXPECT_EQ(allocator.getUsedBytes(), 0u);

    std::size_t taken = 0;
    // Joined at once, so taken can be read below without further synchronisation.
    std::thread([&] {
        std::vector<void*> own;
        while (void* block = allocator.alloc(other)) own.push_back(block);
        taken = own.size();
        for (void* block : own) allocator.free(block);
    }).join();
    EXPECT_GT(taken, 0u);
    // The four kept blocks hold 4 * 4112 = 16448 bytes, which leaves 49088 for the other thread,
    // or at most 12 blocks of 4016.
    EXPECT_LE(taken * (other + 16) + 4 * (kept + 16), capacity);

    while (void* block = allocator.alloc(other)) blocks.push_back(block);
    // The full budget holds 65536 / 4016 = 16 blocks, more than the 12 that fit beside the kept
    // ones, so the count is reached just when those bytes are given back.
    EXPECT_EQ(blocks.size(), capacity / (other + 16));  // the kept blocks' bytes came back
    for (void* block : blocks) allocator.free(block);
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
    // Together with its 16-byte header this request takes the entire budget, so a single byte
    // still reserved would make it fail.
    void* whole = allocator.alloc(capacity - 16);
    EXPECT_NE(whole, nullptr);
    allocator.free(whole);
}

// Returns an initialised message that takes its memory from the given allocator. The caller passes
// it to a holder, which then frees it.
Protocols__Dispatching__Message* newRoutingHeader(MessageAllocator& allocator) {
    auto* message =
        static_cast<Protocols__Dispatching__Message*>(allocator.alloc(sizeof(Protocols__Dispatching__Message)));
    protocols__dispatching__message__init(message);
    return message;
}

// Moves each kind of holder and checks that the memory stays alive until the last one goes, and
// that the budget is back at zero after each scope.
TEST(MessageAllocatorTest, uniqueMessagesFreeExactlyOnce) {
    MessageAllocator allocator(1 << 16);
    {
        DispatchableUniqueMessage first(&allocator, 9, &newRoutingHeader(allocator)->base);
        DispatchableUniqueMessage second(std::move(first));
        // A moved-from holder has no allocator left, so its destructor has nothing to free.
        EXPECT_EQ(first.getAllocator(), nullptr);
        EXPECT_EQ(second.getContentType(), 9);
        EXPECT_EQ(second.getPackedSize(), 2u);
        std::uint8_t out[2];
        second.pack(out);
        // 0x52 is 10 * 8 + 2, field 10 with a length prefix. In two bytes that leaves room for the
        // length alone, so the embedded message is empty.
        EXPECT_EQ(out[0], 0x52);
        DispatchableUniqueMessage third;
        third = std::move(second);
        // Both moves are done by now, and the message must still be allocated.
        EXPECT_GT(allocator.getUsedBytes(), 0u);
    }
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
    {
        // Null data with length 0 is a valid holder; packing it writes nothing, so a null target
        // is fine.
        SerializedUniqueMessage empty(&allocator, nullptr, 0, 1);
        EXPECT_EQ(empty.getPackedSize(), 0u);
        empty.pack(nullptr);
        auto* data = static_cast<std::uint8_t*>(allocator.alloc(4));
        SerializedUniqueMessage held(&allocator, data, 4, 2);
        SerializedUniqueMessage moved(std::move(held));
        // The move also resets the source's size, so it does not claim bytes it no longer owns.
        EXPECT_EQ(held.getPackedSize(), 0u);
        EXPECT_EQ(moved.getPackedSize(), 4u);
    }
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
}

}  // namespace

// The byte budget over the heap in which every protocol message lives: built,
// queued, packed or decoded. It doubles as protobuf-c's allocator, so decoded
// messages count against the same budget. Owned by its creator (the dispatcher
// has one); every member is safe from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <protobuf-c/protobuf-c.h>

#include "util/CompactSpinLock.h"

namespace util {
class Log;
}

namespace agent {
namespace communication {

class MessageAllocator {
public:
    class MessageAllocatorImpl;

    explicit MessageAllocator(std::uint64_t capacity);
    // Blocks still out are not freed; return them first.
    ~MessageAllocator();
    MessageAllocator(const MessageAllocator&) = delete;
    MessageAllocator& operator=(const MessageAllocator&) = delete;

    // A block of `length` bytes, or null when the length is 0, the budget is
    // exhausted or the heap refuses. Each block counts length + 16 bytes.
    // A thread keeps a little of the budget reserved for its next blocks (at
    // most 16 KiB, none once the budget is nearly exhausted) and up to four
    // freed blocks of at most 4096 bytes (counted against the budget), so a
    // refusal can come that much early per other thread; the budget is never
    // exceeded.
    void* alloc(std::size_t length);
    // Returns a block to this allocator; a null block or a block of another
    // allocator is ignored. Never throws.
    void free(void* pointer) noexcept;

    // The allocator that owns a block.
    // Throws: IllegalArgumentException for null, std::invalid_argument
    // "unknown pointer" when its allocator no longer exists.
    static MessageAllocator& forPointer(void* pointer);
    bool isFrom(const void* pointer) const;

    ProtobufCAllocator* getProtobufCAllocator();
    std::uint64_t getCapacity() const;
    // Bytes of the blocks now out, headers included (budget that threads hold
    // reserved or in freed blocks they keep is not counted).
    std::uint64_t getUsedBytes() const;

    // Diagnostic hooks; they do nothing in this build.
    static void traceAllocation(MessageAllocator* allocator, const void* block, const char* label, const void* parent);
    static void logTrace(MessageAllocator* allocator, util::Log* log);
    static void logTraceSummary(MessageAllocator* allocator, util::Log* log);

    // Frees a message tree through the allocator that holds its root. Never throws.
    static void freeUnpacked(ProtobufCMessage* message) noexcept;

private:
    std::unique_ptr<MessageAllocatorImpl> impl_;
};

class MessageAllocator::MessageAllocatorImpl {
public:
    static constexpr std::size_t HEADER_SIZE = 16;
    // What one thread holds of this allocator: budget reserved for it and a few
    // freed blocks for reuse (their bytes still counted against the budget).
    struct ThreadBudget;

    MessageAllocatorImpl(MessageAllocator* owner, std::uint64_t capacity);
    // Frees the blocks the threads hold and detaches their budgets.
    ~MessageAllocatorImpl();
    MessageAllocatorImpl(const MessageAllocatorImpl&) = delete;
    MessageAllocatorImpl& operator=(const MessageAllocatorImpl&) = delete;

    // protobuf-c's allocation callbacks (allocator_data is the implementation).
    // alloc throws IllegalArgumentException "impl != NULL" for a null
    // implementation; free throws on a null or foreign block. Only the
    // noexcept adapters below are handed to protobuf-c.
    static std::uint64_t* alloc(MessageAllocatorImpl* impl, std::size_t size);
    static void free(MessageAllocatorImpl* impl, std::uint64_t* pointer);

    bool isFrom(const std::uint64_t* pointer) const;

    // Bytes now out, headers included.
    std::uint64_t usedBytes() const;

    MessageAllocator* owner;
    mutable util::CompactSpinLock lock;
    ProtobufCAllocator protobufAllocator;
    std::uint64_t capacity;
    // Bytes taken from the budget: the blocks out plus what threads hold reserved.
    std::atomic<std::uint64_t> used{0};

private:
    static void* protobufAlloc(void* allocatorData, std::size_t size) noexcept;
    static void protobufFree(void* allocatorData, void* pointer) noexcept;

    ThreadBudget* threadBudget();
    ThreadBudget* attachThread();
    std::uint64_t* allocShared(std::uint64_t blockSize);
    [[nodiscard]] bool reserve(ThreadBudget& budget, std::uint64_t blockSize);
    void release(std::uint64_t bytes);
    bool nearlyExhausted() const;

    const std::uint64_t id_;  // never reused, unlike the address
    const std::uint64_t reserveStep_;
    std::vector<ThreadBudget*> budgets_ KESTROVA_GUARDED_BY(lock);
};

}  // namespace communication
}  // namespace agent

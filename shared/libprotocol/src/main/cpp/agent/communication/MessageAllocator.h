// The byte budget over the heap in which every protocol message lives: built,
// queued, packed or decoded. It doubles as protobuf-c's allocator, so decoded
// messages count against the same budget. Owned by its creator (the dispatcher
// has one); every member is safe from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <protobuf-c/protobuf-c.h>

#include "util/SpinLock.h"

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
    std::uint64_t getUsedBytes() const;

    // Diagnostic hooks; they do nothing in this build.
    static void traceAllocation(MessageAllocator* allocator, const void* block, const char* label,
                                const void* parent);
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

    MessageAllocatorImpl(MessageAllocator* owner, std::uint64_t capacity);

    // protobuf-c's allocation callbacks (allocator_data is the implementation).
    // alloc throws IllegalArgumentException "impl != NULL" for a null
    // implementation; free throws on a null or foreign block. Only the
    // noexcept adapters below are handed to protobuf-c.
    static std::uint64_t* alloc(MessageAllocatorImpl* impl, std::size_t size);
    static void free(MessageAllocatorImpl* impl, std::uint64_t* pointer);

    bool isFrom(const std::uint64_t* pointer) const;

    MessageAllocator* owner;
    util::SpinWord lock = 0;
    ProtobufCAllocator protobufAllocator;
    std::uint64_t capacity;
    std::atomic<std::uint64_t> used{0};

private:
    static void* protobufAlloc(void* allocatorData, std::size_t size) noexcept;
    static void protobufFree(void* allocatorData, void* pointer) noexcept;
};

}  // namespace communication
}  // namespace agent

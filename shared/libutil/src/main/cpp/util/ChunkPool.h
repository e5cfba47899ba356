// A free list of fixed-size elements refilled in growing blocks (4, 8, 16,
// ... up to 16,384 elements), so that an element never moves once handed out.
// Blocks, including donated memory, are freed only with the pool. Not
// synchronised: the owner serialises every call.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace util {

[[noreturn]] inline void throwBadAlloc() { throw std::bad_alloc(); }

template <class Element>
class ChunkPool {
public:
    static constexpr std::size_t ELEMENT_SIZE = sizeof(Element) < sizeof(void*) ? sizeof(void*) : sizeof(Element);
    static constexpr std::size_t MAX_BLOCK_ELEMENTS = 16384;
    static_assert(alignof(Element) <= alignof(void*), "pool elements follow a pointer-sized block header");

    ChunkPool() = default;
    ~ChunkPool() {
        while (blocks_ != nullptr) {
            void* previous = *static_cast<void**>(blocks_);
            std::free(blocks_);
            blocks_ = previous;
        }
    }
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;

    // Raw memory for one element.
    void* take() {
        void* element = freeHead_ != nullptr ? freeHead_ : refill();
        freeHead_ = *static_cast<void**>(element);
        return element;
    }
    // Returns the memory of one element. Requires: it came from this pool and
    // its object has been destroyed.
    void give(void* element) {
        *static_cast<void**>(element) = freeHead_;
        freeHead_ = element;
    }

    // Adds a new block and returns the new head of the free list.
    void* refill() {
        std::size_t count = 4;
        if (blockCount_ > 0) {
            count = 8;
            for (std::size_t i = 1; i < blockCount_ && count * 2 <= MAX_BLOCK_ELEMENTS; ++i) count *= 2;
        }
        void* block = std::malloc(sizeof(void*) + count * ELEMENT_SIZE);
        if (block == nullptr) throwBadAlloc();
        lastBlockElements_ = count;
        addBlock(block, count);
        return freeHead_;
    }

    // Takes over a block of memory from malloc or calloc: freed when too small
    // for one element, else cut into elements that join the free list.
    void donate(void* block, std::size_t bytes) {
        if (bytes < sizeof(void*) + ELEMENT_SIZE) {
            std::free(block);
            return;
        }
        addBlock(block, (bytes - sizeof(void*)) / ELEMENT_SIZE);
    }

    std::size_t getBlockCount() const { return blockCount_; }
    std::size_t getLastBlockElements() const { return lastBlockElements_; }

private:
    void addBlock(void* block, std::size_t count) {
        *static_cast<void**>(block) = blocks_;
        blocks_ = block;
        ++blockCount_;
        char* first = static_cast<char*>(block) + sizeof(void*);
        for (std::size_t i = 0; i + 1 < count; ++i) {
            *reinterpret_cast<void**>(first + i * ELEMENT_SIZE) = first + (i + 1) * ELEMENT_SIZE;
        }
        *reinterpret_cast<void**>(first + (count - 1) * ELEMENT_SIZE) = freeHead_;
        freeHead_ = first;
    }

    void* freeHead_ = nullptr;
    void* blocks_ = nullptr;
    std::size_t blockCount_ = 0;
    std::size_t lastBlockElements_ = 0;
};

}  // namespace util

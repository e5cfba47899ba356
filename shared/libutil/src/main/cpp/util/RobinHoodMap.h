// An open-addressing hash map with robin-hood displacement and backward-shift
// deletion for hot paths; nodes come from a ChunkPool and never move once
// created. Not synchronised: the owner serialises every call.
// A node type starts with its key (member `key`); the rest is the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "util/ChunkPool.h"
#include "util/HashBytes.h"

namespace util {
namespace RobinHood {

// The 64-bit finaliser of MurmurHash3, so that sequential keys spread.
struct IntegerHash {
    std::uint64_t operator()(std::uint64_t x) const {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return x;
    }
};

// For text keys (anything with data() and size()): hashBytes of the bytes,
// used without further mixing.
struct TextHash {
    template <class Text>
    std::uint64_t operator()(const Text& text) const {
        return hashBytes(text.data(), text.size(), kHashBytesSeed);
    }
};

template <class Key, class Node, class Hash = IntegerHash>
class Map {
public:
    static constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);

    Map() = default;
    ~Map() {
        for (std::uint64_t i = 0; slots_ != nullptr && i <= mask_; ++i) {
            if (slots_[i] != nullptr) slots_[i]->~Node();
        }
        std::free(slots_);
    }
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    Node* find(const Key& key) const {
        const std::size_t bucket = findBucket(key);
        return bucket == NOT_FOUND ? nullptr : slots_[bucket];
    }

    std::size_t findBucket(const Key& key) const {
        if (slots_ == nullptr) return NOT_FOUND;
        std::uint64_t idx;
        unsigned d;
        return probe(key, idx, d) ? static_cast<std::size_t>(idx) : NOT_FOUND;
    }

    // Find-or-insert: a new node is value-initialised apart from its key.
    Node* insert(const Key& key) {
        if (count_ >= growLimit_) grow();
        std::uint64_t idx;
        unsigned d;
        if (probe(key, idx, d)) return slots_[idx];
        void* memory = pool_.take();
        Node* node;
        try {
            node = new (memory) Node();
        } catch (...) {
            pool_.give(memory);
            throw;
        }
        node->key = key;
        place(slots_, distances_, mask_, idx, d, node);
        ++count_;
        return node;
    }

    // Removes the entry in a bucket that findBucket returned.
    void erase(std::size_t bucket) {
        std::uint64_t pos = bucket;
        slots_[pos]->~Node();
        pool_.give(slots_[pos]);
        std::uint64_t next = (pos + 1) & mask_;
        while (distances_[next] >= 2) {
            slots_[pos] = slots_[next];
            distances_[pos] = static_cast<std::uint8_t>(distances_[next] - 1);
            pos = next;
            next = (pos + 1) & mask_;
        }
        slots_[pos] = nullptr;
        distances_[pos] = 0;
        --count_;
    }

    bool eraseKey(const Key& key) {
        const std::size_t bucket = findBucket(key);
        if (bucket == NOT_FOUND) return false;
        erase(bucket);
        return true;
    }

    [[noreturn]] static void throwOverflow() { throw std::overflow_error("util::RobinHood::Map overflow"); }

    std::uint64_t size() const { return count_; }
    std::uint64_t bucketCount() const { return slots_ == nullptr ? 0 : mask_ + 1; }
    std::uint64_t getGrowLimit() const { return growLimit_; }
    const ChunkPool<Node>& getPool() const { return pool_; }

    // Entries allowed in n buckets: n * 102 / 128.
    static std::uint64_t allowed(std::uint64_t n) {
        if (n < (1ULL << 57)) return n * 102 / 128;
        return static_cast<std::uint64_t>(static_cast<long double>(n) * 102.0L / 128.0L);
    }

private:
    // The search: true with the key's bucket in idx, or false with the bucket
    // and distance byte a new entry for the key would take.
    bool probe(const Key& key, std::uint64_t& idx, unsigned& d) const {
        idx = hash_(key) & mask_;
        d = 1;
        while (d < distances_[idx]) {
            idx = (idx + 1) & mask_;
            ++d;
        }
        while (d == distances_[idx]) {
            if (slots_[idx]->key == key) return true;
            idx = (idx + 1) & mask_;
            ++d;
        }
        return false;
    }

    // Puts a node whose search ended at idx with distance d, shifting the
    // richer entries up to the next empty bucket one place on.
    void place(Node** table, std::uint8_t* dist, std::uint64_t tableMask, std::uint64_t idx, unsigned d, Node* node) {
        if (d >= 255) growLimit_ = 0;
        if (table[idx] == nullptr) {
            table[idx] = node;
            dist[idx] = static_cast<std::uint8_t>(d);
            return;
        }
        std::uint64_t e = (idx + 1) & tableMask;
        while (table[e] != nullptr) e = (e + 1) & tableMask;
        table[e] = node;
        dist[e] = static_cast<std::uint8_t>(d);
        while (e != idx) {
            const std::uint64_t before = (e - 1) & tableMask;
            Node* movedNode = table[before];
            table[before] = table[e];
            table[e] = movedNode;
            const std::uint8_t movedDistance = dist[before];
            dist[before] = dist[e];
            dist[e] = static_cast<std::uint8_t>(movedDistance + 1);
            if (dist[e] >= 255) growLimit_ = 0;
            e = before;
        }
    }

    static void* allocateTable(std::uint64_t n, std::size_t& bytes) {
        if (n > (SIZE_MAX - 1) / (sizeof(Node*) + 1)) throwOverflow();
        bytes = static_cast<std::size_t>(n * sizeof(Node*) + n + 1);
        void* block = std::calloc(1, bytes);
        if (block == nullptr) throw std::bad_alloc();
        static_cast<std::uint8_t*>(block)[n * sizeof(Node*) + n] = 1;  // sentinel
        return block;
    }

    void grow() {
        if (slots_ == nullptr) {
            std::size_t bytes;
            void* block = allocateTable(4, bytes);
            slots_ = static_cast<Node**>(block);
            distances_ = reinterpret_cast<std::uint8_t*>(slots_ + 4);
            mask_ = 3;
            growLimit_ = 3;
            count_ = 0;
            return;
        }
        const std::uint64_t n = mask_ + 1;
        if (2 * count_ < allowed(n)) throwOverflow();
        if (n > (UINT64_MAX >> 1)) throwOverflow();
        const std::uint64_t grown = 2 * n;
        std::size_t bytes;
        void* block = allocateTable(grown, bytes);
        Node** newSlots = static_cast<Node**>(block);
        std::uint8_t* newDistances = reinterpret_cast<std::uint8_t*>(newSlots + grown);
        const std::uint64_t newMask = grown - 1;
        const std::uint64_t oldGrowLimit = growLimit_;
        growLimit_ = allowed(grown);
        // The old table stays in place until every node has been re-inserted,
        // so a failed rebuild loses nothing.
        for (std::uint64_t i = 0; i < n; ++i) {
            Node* node = slots_[i];
            if (node == nullptr) continue;
            if (growLimit_ == 0) {
                std::free(block);
                growLimit_ = oldGrowLimit;
                throwOverflow();
            }
            std::uint64_t idx = hash_(node->key) & newMask;
            unsigned d = 1;
            while (d <= newDistances[idx]) {
                idx = (idx + 1) & newMask;
                ++d;
            }
            place(newSlots, newDistances, newMask, idx, d, node);
        }
        if (growLimit_ == 0) {
            // The rebuilt table is already saturated: the next insertion could
            // not be represented, so the old table stays.
            std::free(block);
            growLimit_ = oldGrowLimit;
            throwOverflow();
        }
        void* oldBlock = slots_;
        const std::size_t oldBytes = static_cast<std::size_t>(n * sizeof(Node*) + n + 1);
        slots_ = newSlots;
        distances_ = newDistances;
        mask_ = newMask;
        pool_.donate(oldBlock, oldBytes);
    }

    ChunkPool<Node> pool_;
    Node** slots_ = nullptr;
    std::uint8_t* distances_ = nullptr;
    std::uint64_t count_ = 0;
    std::uint64_t mask_ = 0;
    std::uint64_t growLimit_ = 0;
    Hash hash_;
};

}  // namespace RobinHood
}  // namespace util

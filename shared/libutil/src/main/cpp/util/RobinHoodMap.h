// An open-addressing hash map with robin-hood displacement and backward-shift
// deletion for hot paths; nodes come from a ChunkPool and never move once
// created. Beside each bucket's node pointer a tag holds the entry's distance
// from its home bucket and eight bits of its hash, so a search reads a node
// only where those bits agree. Not synchronised: the owner serialises every call.
// A node type starts with its key (member `key`); the rest is the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <emmintrin.h>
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

    // The entry in a bucket that findBucket returned.
    Node* atBucket(std::size_t bucket) const { return slots_[bucket]; }

    std::size_t findBucket(const Key& key) const {
        if (slots_ == nullptr) return NOT_FOUND;
        const std::uint64_t hash = hash_(key);
        const std::uint64_t home = hash & mask_;
        if (home + 8 <= mask_ + 1) {
            // The first eight buckets of the search at once: the key can only
            // be where the tag holds its hash bits and that bucket's distance,
            // and the search ends at a bucket with a shorter distance.
            const __m128i lanes = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
            const __m128i tags = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags_ + home));
            const __m128i wanted = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(hashBits(hash))), lanes);
            unsigned matches = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(tags, wanted)));
            while (matches != 0) {
                const std::uint64_t bucket = home + static_cast<unsigned>(__builtin_ctz(matches)) / 2;
                if (slots_[bucket]->key == key) return static_cast<std::size_t>(bucket);
                matches &= matches - 1;
                matches &= matches - 1;  // both bits of the lane
            }
            const __m128i distances = _mm_and_si128(tags, _mm_set1_epi16(DISTANCE));
            if (_mm_movemask_epi8(_mm_cmplt_epi16(distances, lanes)) != 0) return NOT_FOUND;
        }
        std::uint64_t idx;
        unsigned d;
        return probe(key, hash, idx, d) ? static_cast<std::size_t>(idx) : NOT_FOUND;
    }

    // Find-or-insert: a new node is value-initialised apart from its key.
    Node* insert(const Key& key) {
        if (count_ >= growLimit_) grow();
        const std::uint64_t hash = hash_(key);
        std::uint64_t idx;
        unsigned d;
        if (probe(key, hash, idx, d)) return slots_[idx];
        void* memory = pool_.take();
        Node* node;
        try {
            node = new (memory) Node();
        } catch (...) {
            pool_.give(memory);
            throw;
        }
        node->key = key;
        place(slots_, tags_, mask_, idx, d, hashBits(hash), node);
        ++count_;
        return node;
    }

    // Removes the entry in a bucket that findBucket returned.
    void erase(std::size_t bucket) {
        std::uint64_t pos = bucket;
        slots_[pos]->~Node();
        pool_.give(slots_[pos]);
        std::uint64_t next = (pos + 1) & mask_;
        while ((tags_[next] & DISTANCE) >= 2) {
            slots_[pos] = slots_[next];
            tags_[pos] = static_cast<std::uint16_t>(tags_[next] - 1);
            pos = next;
            next = (pos + 1) & mask_;
        }
        slots_[pos] = nullptr;
        tags_[pos] = 0;
        --count_;
    }

    bool eraseKey(const Key& key) {
        const std::size_t bucket = findBucket(key);
        if (bucket == NOT_FOUND) return false;
        erase(bucket);
        return true;
    }

    // Destroys every entry and gives its memory back to the pool; the table
    // and the pool stay for the next insertions.
    void clear() {
        for (std::uint64_t i = 0; slots_ != nullptr && i <= mask_; ++i) {
            if (slots_[i] == nullptr) continue;
            slots_[i]->~Node();
            pool_.give(slots_[i]);
            slots_[i] = nullptr;
            tags_[i] = 0;
        }
        count_ = 0;
        if (slots_ != nullptr) growLimit_ = allowed(mask_ + 1);
    }

    // Calls visit(node) for every entry, in bucket order.
    template <class Visit>
    void forEach(Visit visit) const {
        for (std::uint64_t i = 0; slots_ != nullptr && i <= mask_; ++i) {
            if (slots_[i] != nullptr) visit(*slots_[i]);
        }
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
    // A tag: the distance in the low byte (0: empty), the hash's top byte above it.
    static constexpr unsigned DISTANCE = 0xff;
    static unsigned hashBits(std::uint64_t hash) { return static_cast<unsigned>(hash >> 56) << 8; }

    // The search: true with the key's bucket in idx, or false with the bucket
    // and distance a new entry for the key would take.
    bool probe(const Key& key, std::uint64_t hash, std::uint64_t& idx, unsigned& d) const {
        idx = hash & mask_;
        d = 1;
        unsigned entry = tags_[idx];
        while (d < (entry & DISTANCE)) {
            idx = (idx + 1) & mask_;
            ++d;
            entry = tags_[idx];
        }
        const unsigned bits = hashBits(hash);
        while (d == (entry & DISTANCE)) {
            if (entry == (bits | d) && slots_[idx]->key == key) return true;
            idx = (idx + 1) & mask_;
            ++d;
            entry = tags_[idx];
        }
        return false;
    }

    // Puts a node whose search ended at idx with distance d, shifting the
    // richer entries up to the next empty bucket one place on.
    void place(Node** table, std::uint16_t* tags, std::uint64_t tableMask, std::uint64_t idx, unsigned d, unsigned bits,
               Node* node) {
        if (d >= 255) growLimit_ = 0;
        const unsigned t = bits | (d & DISTANCE);
        if (table[idx] == nullptr) {
            table[idx] = node;
            tags[idx] = static_cast<std::uint16_t>(t);
            return;
        }
        std::uint64_t e = (idx + 1) & tableMask;
        while (table[e] != nullptr) e = (e + 1) & tableMask;
        table[e] = node;
        tags[e] = static_cast<std::uint16_t>(t);
        while (e != idx) {
            const std::uint64_t before = (e - 1) & tableMask;
            Node* movedNode = table[before];
            table[before] = table[e];
            table[e] = movedNode;
            const unsigned moved = tags[before];
            tags[before] = tags[e];
            const unsigned distance = (moved & DISTANCE) + 1;
            tags[e] = static_cast<std::uint16_t>((moved & ~DISTANCE) | (distance & DISTANCE));
            if (distance >= 255) growLimit_ = 0;
            e = before;
        }
    }

    // One block: n node pointers, then n + 1 tags (the last a sentinel).
    static std::size_t tableBytes(std::uint64_t n) {
        return static_cast<std::size_t>(n * sizeof(Node*) + (n + 1) * sizeof(std::uint16_t));
    }

    static void* allocateTable(std::uint64_t n, std::size_t& bytes) {
        if (n > (SIZE_MAX - sizeof(std::uint16_t)) / (sizeof(Node*) + sizeof(std::uint16_t))) throwOverflow();
        bytes = tableBytes(n);
        void* block = std::calloc(1, bytes);
        if (block == nullptr) throw std::bad_alloc();
        reinterpret_cast<std::uint16_t*>(static_cast<Node**>(block) + n)[n] = 1;  // sentinel
        return block;
    }

    void grow() {
        if (slots_ == nullptr) {
            std::size_t bytes;
            void* block = allocateTable(4, bytes);
            slots_ = static_cast<Node**>(block);
            tags_ = reinterpret_cast<std::uint16_t*>(slots_ + 4);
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
        std::uint16_t* newTags = reinterpret_cast<std::uint16_t*>(newSlots + grown);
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
            const std::uint64_t hash = hash_(node->key);
            std::uint64_t idx = hash & newMask;
            unsigned d = 1;
            while (d <= (newTags[idx] & DISTANCE)) {
                idx = (idx + 1) & newMask;
                ++d;
            }
            place(newSlots, newTags, newMask, idx, d, hashBits(hash), node);
        }
        if (growLimit_ == 0) {
            // The rebuilt table is already saturated: the next insertion could
            // not be represented, so the old table stays.
            std::free(block);
            growLimit_ = oldGrowLimit;
            throwOverflow();
        }
        void* oldBlock = slots_;
        const std::size_t oldBytes = tableBytes(n);
        slots_ = newSlots;
        tags_ = newTags;
        mask_ = newMask;
        pool_.donate(oldBlock, oldBytes);
    }

    ChunkPool<Node> pool_;
    Node** slots_ = nullptr;
    std::uint16_t* tags_ = nullptr;
    std::uint64_t count_ = 0;
    std::uint64_t mask_ = 0;
    std::uint64_t growLimit_ = 0;
    Hash hash_;
};

}  // namespace RobinHood
}  // namespace util

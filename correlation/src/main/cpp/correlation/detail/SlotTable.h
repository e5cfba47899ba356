// The growable handle table behind link and attachment handles: slots of
// {object, generation}, 8 of them inside the table until the first growth, a
// next-free hint and an insertion sequence whose value becomes each new
// slot's generation. Stale handles (wrong generation, index 0 or beyond the
// capacity) find nothing. Not thread-safe: its owner guards it with a lock.
// T provides setHandle(uint64_t).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "correlation/Types.h"

namespace correlation {

template <class T>
class SlotTable {
public:
    static constexpr uint32_t INLINE_SLOTS = 8;
    static constexpr uint32_t MAXIMUM_CAPACITY = HANDLE_INDEX_MASK;

    explicit SlotTable(uint32_t growthCapacity)
        : slots_(nullptr), capacity_(0), nextFree_(1), sequence_(0), growthCapacity_(growthCapacity) {
        std::memset(inline_, 0, sizeof(inline_));
    }
    ~SlotTable() { freeSlots(); }
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // Back to the state of a new table (the objects are not touched).
    void reset(uint32_t growthCapacity) {
        freeSlots();
        slots_ = nullptr;
        capacity_ = 0;
        nextFree_ = 1;
        growthCapacity_ = growthCapacity;
        // The inline slots are cleared when the first insertion takes them.
    }

    void setSequence(uint32_t sequence) { sequence_ = sequence; }

    // Stores the object and returns its handle (also given to the object); 0
    // when the table is full.
    uint64_t insert(T* object) {
        const uint32_t sequence = ++sequence_;
        if (capacity_ == 0) {
            if (slots_ != nullptr) return 0;
            std::memset(inline_, 0, sizeof(inline_));
            slots_ = inline_;
            capacity_ = INLINE_SLOTS;
        }
        const uint32_t index = nextFree_;
        if (index == 0 || index >= capacity_) return 0;
        slots_[index].object = object;
        slots_[index].generation = sequence;
        findNextFree(index);
        const uint64_t handle = makeHandle(sequence, index);
        object->setHandle(handle);
        return handle;
    }

    // The object the handle names, or null.
    T* find(uint64_t handle) const {
        const uint32_t index = handleIndex(handle);
        if (index == 0 || index >= capacity_) return nullptr;
        const Slot& slot = slots_[index];
        if (slot.object == nullptr || slot.generation != handleGeneration(handle)) return nullptr;
        return slot.object;
    }

    // Takes the object the handle names out of the table; null when none.
    T* remove(uint64_t handle) {
        T* object = find(handle);
        if (object == nullptr) return nullptr;
        const uint32_t index = handleIndex(handle);
        slots_[index].object = nullptr;
        slots_[index].generation = 0;
        nextFree_ = index;
        return object;
    }

    // Takes every object out for which take(object) says true (take may delete
    // it); their number.
    template <class F>
    uint32_t removeIf(F take) {
        uint32_t removed = 0;
        for (uint32_t i = 1; i < capacity_; ++i) {
            T* object = slots_[i].object;
            if (object == nullptr || !take(object)) continue;
            slots_[i].object = nullptr;
            slots_[i].generation = 0;
            nextFree_ = i;
            ++removed;
        }
        return removed;
    }

    uint32_t getCapacity() const { return capacity_; }
    uint32_t getNextFree() const { return nextFree_; }

    // Calls f(object) for every stored object, in slot order.
    template <class F>
    void forEach(F f) const {
        for (uint32_t i = 1; i < capacity_; ++i) {
            if (slots_[i].object != nullptr) f(slots_[i].object);
        }
    }

    size_t countLive() const {
        size_t count = 0;
        forEach([&count](T*) { ++count; });
        return count;
    }

private:
    struct Slot {
        T* object;
        uint32_t generation;
    };

    void findNextFree(uint32_t index) {
        for (uint32_t i = index + 1; i < capacity_; ++i) {
            if (slots_[i].object == nullptr) {
                nextFree_ = i;
                return;
            }
        }
        nextFree_ = 0;
        for (uint32_t i = 1; i < index; ++i) {
            if (slots_[i].object == nullptr) {
                nextFree_ = i;
                return;
            }
        }
        grow();
    }

    // Without memory or at the maximum the hint stays 0: the next insertion
    // fails and nothing is thrown under the owner's lock.
    void grow() {
        if (capacity_ >= MAXIMUM_CAPACITY) return;
        uint32_t capacity = capacity_ * 2 > MAXIMUM_CAPACITY ? MAXIMUM_CAPACITY : capacity_ * 2;
        if (capacity < growthCapacity_) capacity = growthCapacity_;
        Slot* slots = new (std::nothrow) Slot[capacity]();
        if (slots == nullptr) return;
        std::memcpy(slots, slots_, sizeof(Slot) * capacity_);
        freeSlots();
        slots_ = slots;
        nextFree_ = capacity_;
        capacity_ = capacity;
    }

    void freeSlots() {
        if (slots_ != nullptr && slots_ != inline_) delete[] slots_;
    }

    Slot inline_[INLINE_SLOTS];
    Slot* slots_;
    uint32_t capacity_;
    uint32_t nextFree_;
    uint32_t sequence_;
    uint32_t growthCapacity_;
};

}  // namespace correlation

// Keeps a few emptied objects of one kind per thread (texts, vectors: what a
// per-request part drops) for the next part of that kind on the same thread,
// so that their blocks are not made again for every request. Tag tells the
// stocks of one type apart. Any thread, each with its own stock; a part
// dropped after its thread's stock is destroyed frees its blocks. Under the
// address sanitizer nothing is kept, so that a use after free is still caught.
#pragma once

#include <cstddef>
#include <utility>

#include "util/AddressSanitizer.h"

namespace util {

template <typename Tag, typename T, std::size_t SLOTS>
class ThreadStock {
public:
#ifdef KESTROVA_ADDRESS_SANITIZER
    static constexpr bool KEEPS = false;
#else
    static constexpr bool KEEPS = true;
#endif

    // Moves a kept object into `into`; false, with `into` untouched, when the
    // thread has none.
    static bool take(T& into) noexcept {
        Stock* held = stock();
        if (held == nullptr || held->count == 0) return false;
        into = std::move(held->slots[--held->count]);
        return true;
    }

    // Keeps the object, moved from, unless the stock is full; false, with the
    // object untouched, when it is not kept. Requires: the object is emptied.
    static bool give(T& object) noexcept {
        Stock* held = stock();
        if (held == nullptr || held->count == SLOTS) return false;
        held->slots[held->count++] = std::move(object);
        return true;
    }

    // The objects the calling thread's stock holds.
    static std::size_t count() noexcept {
        Stock* held = stock();
        return held == nullptr ? 0 : held->count;
    }

private:
    struct Stock {
        T slots[SLOTS];
        std::size_t count = 0;
        ~Stock() { gone() = true; }
    };

    static Stock* stock() noexcept {
        if (!KEEPS || gone()) return nullptr;
        static thread_local Stock held;
        return &held;
    }
    // Set once the thread's stock is destroyed; trivially destructible, so
    // valid to the thread's end.
    static bool& gone() noexcept {
        static thread_local bool value = false;
        return value;
    }
};

}  // namespace util

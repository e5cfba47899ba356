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
        ~Stock() { place().gone = true; }
    };
    // Where the thread's stock is, and whether it is gone: trivially
    // destructible, so valid to the thread's end, and the one thread variable
    // a call looks up (in a loaded module each look-up is a call).
    struct Place {
        Stock* stock;
        bool gone;
    };

    static Place& place() noexcept {
        static thread_local Place value = {nullptr, false};
        return value;
    }

    static Stock* stock() noexcept {
        if (!KEEPS) return nullptr;
        Place& here = place();
        if (here.gone) return nullptr;
        if (here.stock == nullptr) {
            // Made on the thread's first call.
            static thread_local Stock held;
            here.stock = &held;
        }
        return here.stock;
    }
};

}  // namespace util

#include "technology/ws/filter/TextStock.h"

#include <cstddef>
#include <utility>

namespace technology {
namespace ws {
namespace filter {
namespace TextStock {

namespace {

// Enough for the fragments of a few responses in flight.
constexpr std::size_t KEPT_TEXTS = 16;
// A buffer beyond this (a page held whole) goes back to the heap.
constexpr std::size_t LARGEST_KEPT = 64 * 1024;

struct Stock {
    std::string texts[KEPT_TEXTS];
    std::size_t count = 0;
    ~Stock() { stockGone() = true; }

    // Set once the thread's stock is destroyed: a fragment dropped later frees
    // its buffers. Trivially destructible, so valid to the thread's end.
    static bool& stockGone() {
        static thread_local bool gone = false;
        return gone;
    }
};

Stock* threadStock() {
    static thread_local Stock held;
    return Stock::stockGone() ? nullptr : &held;
}

}  // namespace

std::string take() noexcept {
    Stock* held = threadStock();
    if (held == nullptr || held->count == 0) return std::string();
    return std::move(held->texts[--held->count]);
}

void give(std::string& text) noexcept {
    if (text.capacity() <= 15 || text.capacity() > LARGEST_KEPT) return;
    Stock* held = threadStock();
    if (held == nullptr || held->count == KEPT_TEXTS) return;
    text.clear();
    held->texts[held->count++] = std::move(text);
}

}  // namespace TextStock
}  // namespace filter
}  // namespace ws
}  // namespace technology

#include "technology/ws/filter/TextStock.h"

#include <cstddef>

#include "util/ThreadStock.h"

namespace technology {
namespace ws {
namespace filter {
namespace TextStock {

namespace {

// A buffer beyond this (a page held whole) goes back to the heap.
constexpr std::size_t LARGEST_KEPT = 64 * 1024;

struct FragmentTexts;
// Enough for the fragments of a few responses in flight.
using Stock = util::ThreadStock<FragmentTexts, std::string, 16>;

}  // namespace

std::string take() noexcept {
    std::string text;
    Stock::take(text);
    return text;
}

void give(std::string& text) noexcept {
    if (text.capacity() <= 15 || text.capacity() > LARGEST_KEPT) return;
    text.clear();
    Stock::give(text);
}

}  // namespace TextStock
}  // namespace filter
}  // namespace ws
}  // namespace technology

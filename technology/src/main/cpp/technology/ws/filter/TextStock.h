// Keeps the emptied buffers of texts that the response-body fragments drop
// (their read and held bytes), for the fragments of the next response on the
// thread: a fragment lives for one response, so its buffers would otherwise be
// made again for every page. A few buffers of bounded size per thread; any
// thread, each with its own stock (none under the address sanitizer).
#pragma once

#include <string>

namespace technology {
namespace ws {
namespace filter {
namespace TextStock {

// An empty text with the room of a kept buffer, if the thread has one.
std::string take() noexcept;
// Keeps the text's buffer, emptied, unless the stock is full or the buffer
// short or large; the text may be left as it was, or emptied.
void give(std::string& text) noexcept;

}  // namespace TextStock
}  // namespace filter
}  // namespace ws
}  // namespace technology

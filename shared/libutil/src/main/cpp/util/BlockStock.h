// Keeps freed memory blocks of a few sizes for the next allocation of the same
// size: attachments and their field tables are made for every traced request
// on the application's thread and freed on the sender's, and so cost no heap
// call in steady state; real-user monitoring makes its sensor contexts and
// response-body filters per request too. One process-wide stock, never destroyed (blocks freed
// during exit still find it); any thread (a short lock around a stack, only
// tried: a busy stock sends the call to the heap), each with a few blocks of
// its own in front of it that need no lock (handed to the shared stock when
// the thread ends). Under the address sanitizer every block goes to the heap,
// so that a use after free is still caught.
#pragma once

#include <cstddef>

namespace util {
namespace BlockStock {

// A block of at least size bytes, aligned for any object: a kept one of that
// size, else a new one. Throws std::bad_alloc.
void* take(std::size_t size);
// Keeps a block from take(size) of the same size, or frees it when the stock
// of that size is full; null is ignored.
void give(void* block, std::size_t size) noexcept;

}  // namespace BlockStock
}  // namespace util

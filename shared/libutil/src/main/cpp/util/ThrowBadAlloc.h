// Raises std::bad_alloc; the pool allocators call it when malloc returns null.
#pragma once

namespace util {

[[noreturn]] void throwBadAlloc();

}  // namespace util

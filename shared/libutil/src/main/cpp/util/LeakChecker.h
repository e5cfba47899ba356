// Whether the sanitizer build's leak checker runs, and the one way to tell it
// that a block it finds no pointer to is no leak: the block is kept on purpose,
// or its only pointers live where the checker does not look. Any thread.
#pragma once

#include "util/AddressSanitizer.h"

#ifdef KESTROVA_ADDRESS_SANITIZER
#define KESTROVA_LEAK_CHECKER 1
#endif

#ifdef KESTROVA_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace util {

// Requires: block is null or the start of a heap block (with what it points to,
// it is then never reported).
inline void ignoreInLeakCheck(const void* block) {
#ifdef KESTROVA_LEAK_CHECKER
    if (block != nullptr) __lsan_ignore_object(block);
#else
    static_cast<void>(block);
#endif
}

}  // namespace util
